#include "noding/overlap_leaves.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace facetloom {
namespace {

// The side of a sub-cell in units of sqrt(extent area / list length).
constexpr double kCellSide = 2.0;

// A list no longer than this is compared pair by pair.
constexpr std::size_t kLeafEntries = 32;

// The most levels of sub-cells over one list.
constexpr int kMaxDepth = 8;

// A level may list at most this many entries per entry of the list it splits.
constexpr double kMaxListingGrowth = 8.0;

// The cost of listing one entry in a sub-cell and of comparing one pair of a
// sub-cell's list, in comparisons of a pair of the whole list (which run in
// a tighter loop). A level is made when its listing and its pairs cost at
// most as much as the pairs of the list it splits.
constexpr double kEntryCost = 16.0;
constexpr double kSubPairCost = 2.0;

// Runs of rows hold about this many pairs.
constexpr std::uint64_t kRunPairs = 16384;

// Coordinates are halved before the origin is subtracted, so that the
// difference cannot overflow however wide the extent.
struct HalfBox {
  double lo_x, lo_y, hi_x, hi_y;
};

// The sub-cell index of coordinate v: floor((v / 2 - origin) * inv), clamped
// to [0, count - 1]. Each step never decreases as v grows, so neither does
// the index.
inline std::uint32_t sub_index(double v, double origin, double inv, std::uint32_t count) {
  const double q = std::floor((0.5 * v - origin) * inv);
  if (!(q > 0.0)) return 0;
  const double last = static_cast<double>(count - 1);
  return q >= last ? count - 1 : static_cast<std::uint32_t>(q);
}

struct Ranges {
  std::uint32_t c0, c1, r0, r1;
};

class Refiner {
 public:
  Refiner(const std::vector<Box>& boxes, OverlapLeaves& out) : boxes_(boxes), out_(out) {}

  // Splits entries [first, first + k) of a block, or makes them a leaf.
  void refine(std::size_t block, std::size_t first, std::size_t k, int depth, const HalfBox& window);

 private:
  void leaf(std::size_t block, std::size_t first, std::size_t k, int depth) {
    if (k < 2) return;
    out_.leaves.push_back(
        OverlapLeaf{block, first, k, static_cast<std::uint32_t>((std::uint64_t{1} << (2 * depth)) - 1)});
  }

  const std::vector<Box>& boxes_;
  OverlapLeaves& out_;
};

void Refiner::refine(std::size_t block, std::size_t first, std::size_t k, int depth, const HalfBox& window) {
  if (k <= kLeafEntries || depth >= kMaxDepth) return leaf(block, first, k, depth);
  // The blocks may grow while the children are refined: index, never hold.
  const auto entry = [&](std::size_t i) -> const LeafEntry& { return out_.blocks[block][first + i]; };

  // The extent of the list, clipped to the window (a NaN bound of the window
  // clips nothing).
  HalfBox e{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
            -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
  for (std::size_t i = 0; i < k; ++i) {
    const Box& b = boxes_[entry(i).segment];
    e.lo_x = std::min(e.lo_x, 0.5 * b.min_x);
    e.lo_y = std::min(e.lo_y, 0.5 * b.min_y);
    e.hi_x = std::max(e.hi_x, 0.5 * b.max_x);
    e.hi_y = std::max(e.hi_y, 0.5 * b.max_y);
  }
  e.lo_x = fmax_ignore_nan(e.lo_x, window.lo_x);
  e.lo_y = fmax_ignore_nan(e.lo_y, window.lo_y);
  e.hi_x = fmin_ignore_nan(e.hi_x, window.hi_x);
  e.hi_y = fmin_ignore_nan(e.hi_y, window.hi_y);
  const double w = e.hi_x - e.lo_x, h = e.hi_y - e.lo_y;
  if (!(w >= 0.0 && h >= 0.0) || !std::isfinite(w) || !std::isfinite(h)) return leaf(block, first, k, depth);

  // Square sub-cells, never more than k along an axis. Boxes that all share
  // one point (w = h = 0) all meet anyway.
  const double count = static_cast<double>(k);
  const double side = std::max(std::sqrt(w) * std::sqrt(h / count) * kCellSide, std::max(w, h) / count);
  const double inv = 1.0 / side;
  if (!(side > 0.0) || !std::isfinite(inv)) return leaf(block, first, k, depth);
  const auto cols = static_cast<std::uint32_t>(std::clamp(std::ceil(w * inv), 1.0, count));
  const auto rows = static_cast<std::uint32_t>(std::clamp(std::ceil(h * inv), 1.0, count));
  const std::size_t cells = std::size_t{cols} * rows;
  if (cells < 2) return leaf(block, first, k, depth);

  // Each entry's column and row ranges. A level that would list too many
  // entries is not made.
  std::vector<Ranges> ranges(k);
  double listed = 0.0;
  for (std::size_t i = 0; i < k; ++i) {
    const Box& b = boxes_[entry(i).segment];
    const Ranges r{sub_index(b.min_x, e.lo_x, inv, cols), sub_index(b.max_x, e.lo_x, inv, cols),
                   sub_index(b.min_y, e.lo_y, inv, rows), sub_index(b.max_y, e.lo_y, inv, rows)};
    ranges[i] = r;
    listed += static_cast<double>(r.c1 - r.c0 + 1) * static_cast<double>(r.r1 - r.r0 + 1);
  }
  if (listed > kMaxListingGrowth * count) return leaf(block, first, k, depth);

  // Sub-cells are numbered column by column: the list runs in x order, so
  // the lists of a column's sub-cells hold segments close together in memory.
  std::vector<std::uint64_t> next(cells + 1, 0);
  for (const Ranges& r : ranges) {
    for (std::size_t c = r.c0; c <= r.c1; ++c) {
      for (std::size_t row = r.r0; row <= r.r1; ++row) next[c * rows + row + 1] += 1;
    }
  }
  double pairs = 0.0;
  for (std::size_t id = 0; id < cells; ++id) {
    const auto m = static_cast<double>(next[id + 1]);
    pairs += m * (m - 1.0) * 0.5;
    next[id + 1] += next[id];
  }
  if (kEntryCost * listed + kSubPairCost * pairs > count * (count - 1.0) * 0.5) return leaf(block, first, k, depth);

  // The sub-cell lists, filled in list order so that each ascends.
  const std::vector<std::uint64_t> offsets = next;
  std::vector<LeafEntry> sub(offsets.back());
  const std::uint32_t col_bit = std::uint32_t{1} << (2 * depth), row_bit = col_bit << 1;
  for (std::size_t i = 0; i < k; ++i) {
    const Ranges& r = ranges[i];
    const LeafEntry& from = entry(i);
    for (std::uint32_t c = r.c0; c <= r.c1; ++c) {
      for (std::uint32_t row = r.r0; row <= r.r1; ++row) {
        const std::uint32_t starts = from.starts | (c == r.c0 ? col_bit : 0u) | (row == r.r0 ? row_bit : 0u);
        sub[next[std::size_t{c} * rows + row]++] = LeafEntry{from.segment, starts};
      }
    }
  }
  ranges = {};
  next = {};
  const std::size_t sub_block = out_.blocks.size();
  out_.blocks.push_back(std::move(sub));
  for (std::size_t c = 0; c < cols; ++c) {
    for (std::size_t r = 0; r < rows; ++r) {
      const std::size_t id = c * rows + r;
      const HalfBox child{e.lo_x + static_cast<double>(c) * side, e.lo_y + static_cast<double>(r) * side,
                          e.lo_x + static_cast<double>(c + 1) * side, e.lo_y + static_cast<double>(r + 1) * side};
      refine(sub_block, offsets[id], static_cast<std::size_t>(offsets[id + 1] - offsets[id]), depth + 1, child);
    }
  }
}

}  // namespace

OverlapLeaves overlap_leaves(const std::uint32_t* list, std::size_t count, const std::vector<Box>& boxes,
                             const Box& window) {
  std::vector<LeafEntry> entries;
  entries.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const Box& b = boxes[list[i]];
    if (b.min_x == b.min_x && b.min_y == b.min_y && b.max_x == b.max_x && b.max_y == b.max_y) {
      entries.push_back(LeafEntry{list[i], 0});
    }
  }
  OverlapLeaves out;
  const std::size_t k = entries.size();
  out.blocks.push_back(std::move(entries));
  Refiner(boxes, out).refine(0, 0, k, 0,
                             HalfBox{0.5 * window.min_x, 0.5 * window.min_y, 0.5 * window.max_x, 0.5 * window.max_y});
  return out;
}

std::vector<LeafRows> leaf_row_runs(const OverlapLeaves& leaves) {
  std::vector<LeafRows> runs;
  for (std::size_t leaf = 0; leaf < leaves.leaves.size(); ++leaf) {
    const std::size_t m = leaves.leaves[leaf].count;
    std::size_t first = 0;
    std::uint64_t pairs = 0;
    for (std::size_t p = 0; p < m; ++p) {
      pairs += m - 1 - p;
      if (pairs >= kRunPairs || p + 1 == m) {
        runs.push_back(LeafRows{leaf, first, p + 1});
        first = p + 1;
        pairs = 0;
      }
    }
  }
  return runs;
}

}  // namespace facetloom
