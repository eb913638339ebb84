// Checks shared by the grid search tests: split points compared with the
// candidate loop over every pair, and noded lists compared bit for bit.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <tuple>
#include <vector>

#include "noding/grid_uniform.h"
#include "noding/segment_kernel.h"
#include "segment_fixtures.h"

namespace facetloom {

inline std::vector<SplitPoint> sorted_unique(std::vector<SplitPoint> v) {
  std::sort(v.begin(), v.end(), split_point_less);
  std::vector<SplitPoint> out;
  for (const SplitPoint& p : v) {
    if (!out.empty() && out.back().segment == p.segment && out.back().x == p.x && out.back().y == p.y) continue;
    out.push_back(p);
  }
  return out;
}

// The grid's points of one round equal brute force's, once sorted and
// de-duplicated.
inline void expect_grid_matches_brute_force(const std::vector<Segment>& v, const NoderConfig& cfg = {}) {
  const auto grid = sorted_unique(grid_split_points(v, cfg, nullptr));
  const auto brute = sorted_unique(candidate_split_points(cfg, v));
  ASSERT_EQ(grid.size(), brute.size());
  for (std::size_t k = 0; k < grid.size(); ++k) {
    ASSERT_EQ(grid[k].segment, brute[k].segment) << k;
    ASSERT_EQ(grid[k].x, brute[k].x) << k;
    ASSERT_EQ(grid[k].y, brute[k].y) << k;
    ASSERT_EQ(grid[k].z, brute[k].z) << k;
  }
}

inline void expect_same_segments(const std::vector<Segment>& a, const std::vector<Segment>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t k = 0; k < a.size(); ++k) {
    const auto bits = [](const Segment& s) {
      return std::make_tuple(std::bit_cast<std::uint64_t>(s.x0), std::bit_cast<std::uint64_t>(s.y0),
                             std::bit_cast<std::uint64_t>(s.z0), std::bit_cast<std::uint64_t>(s.x1),
                             std::bit_cast<std::uint64_t>(s.y1), std::bit_cast<std::uint64_t>(s.z1), s.line_id);
    };
    ASSERT_EQ(bits(a[k]), bits(b[k])) << k;
  }
}

}  // namespace facetloom
