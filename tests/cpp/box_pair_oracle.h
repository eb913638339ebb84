// The pairs of a list of boxes whose closed boxes meet, found by a plain
// sweep along x: an independent reference for the grid searches.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "noding/segment_kernel.h"

namespace facetloom {

// The pairs (a, b), a < b, of the listed indices whose boxes meet (a
// comparison with NaN fails), ascending.
inline std::vector<std::pair<std::uint32_t, std::uint32_t>> meeting_box_pairs(const std::vector<Box>& boxes,
                                                                             std::vector<std::uint32_t> list) {
  std::erase_if(list, [&](std::uint32_t i) {
    const Box& b = boxes[i];
    return !(b.min_x <= b.max_x && b.min_y <= b.max_y);
  });
  std::sort(list.begin(), list.end(), [&](std::uint32_t a, std::uint32_t b) {
    return boxes[a].min_x < boxes[b].min_x || (boxes[a].min_x == boxes[b].min_x && a < b);
  });
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  for (std::size_t p = 0; p < list.size(); ++p) {
    const Box& a = boxes[list[p]];
    for (std::size_t q = p + 1; q < list.size() && boxes[list[q]].min_x <= a.max_x; ++q) {
      if (boxes_overlap(a, boxes[list[q]])) out.emplace_back(std::min(list[p], list[q]), std::max(list[p], list[q]));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace facetloom
