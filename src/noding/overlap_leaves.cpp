#include "noding/overlap_leaves.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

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

// Lists this long are split in parallel, in chunks of kParallelGrain.
constexpr std::size_t kParallelEntries = 16384;
constexpr std::size_t kParallelGrain = 4096;

constexpr double kInfinity = std::numeric_limits<double>::infinity();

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

// Adds one to a counter and returns its old value; atomically when other
// threads add to it as well.
inline std::uint64_t bump(std::uint64_t& counter, bool shared) {
  if (!shared) return counter++;
  return std::atomic_ref<std::uint64_t>(counter).fetch_add(1, std::memory_order_relaxed);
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
  // Blocks are never moved, so the list stays in place while the children
  // add blocks of their own.
  const LeafEntry* list = out_.blocks[block].get() + first;
  // A long list is gone through in parallel chunks; the results do not
  // depend on how it is cut.
  const bool parallel = k >= kParallelEntries;
  const auto for_chunks = [&](std::size_t n, auto&& body) {
    if (!parallel) return body(std::size_t{0}, n);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, kParallelGrain),
                      [&](const tbb::blocked_range<std::size_t>& r) { body(r.begin(), r.end()); });
  };

  // The extent of the list, clipped to the window (a NaN bound of the window
  // clips nothing).
  const HalfBox none{kInfinity, kInfinity, -kInfinity, -kInfinity};
  const auto extent_of = [&](std::size_t from, std::size_t to, HalfBox e) {
    for (std::size_t i = from; i < to; ++i) {
      const Box& b = boxes_[list[i].segment];
      e.lo_x = std::min(e.lo_x, 0.5 * b.min_x);
      e.lo_y = std::min(e.lo_y, 0.5 * b.min_y);
      e.hi_x = std::max(e.hi_x, 0.5 * b.max_x);
      e.hi_y = std::max(e.hi_y, 0.5 * b.max_y);
    }
    return e;
  };
  HalfBox e = !parallel ? extent_of(0, k, none)
                        : tbb::parallel_reduce(
                              tbb::blocked_range<std::size_t>(0, k, kParallelGrain), none,
                              [&](const tbb::blocked_range<std::size_t>& r, HalfBox e) {
                                return extent_of(r.begin(), r.end(), e);
                              },
                              [](const HalfBox& a, const HalfBox& b) {
                                return HalfBox{std::min(a.lo_x, b.lo_x), std::min(a.lo_y, b.lo_y),
                                               std::max(a.hi_x, b.hi_x), std::max(a.hi_y, b.hi_y)};
                              });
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

  // Each entry's column and row ranges (left uninitialised until filled). A
  // level that would list too many entries is not made.
  auto ranges = std::make_unique_for_overwrite<Ranges[]>(k);
  std::atomic<std::uint64_t> listed{0};
  for_chunks(k, [&](std::size_t from, std::size_t to) {
    std::uint64_t part = 0;
    for (std::size_t i = from; i < to; ++i) {
      const Box& b = boxes_[list[i].segment];
      const Ranges r{sub_index(b.min_x, e.lo_x, inv, cols), sub_index(b.max_x, e.lo_x, inv, cols),
                     sub_index(b.min_y, e.lo_y, inv, rows), sub_index(b.max_y, e.lo_y, inv, rows)};
      ranges[i] = r;
      part += std::uint64_t{r.c1 - r.c0 + 1} * (r.r1 - r.r0 + 1);
    }
    listed.fetch_add(part, std::memory_order_relaxed);
  });
  const auto entries = static_cast<double>(listed.load());
  if (entries > kMaxListingGrowth * count) return leaf(block, first, k, depth);

  // Sub-cells are numbered column by column: the list runs in x order, so
  // the lists of a column's sub-cells hold segments close together in memory.
  std::vector<std::uint64_t> next(cells + 1, 0);
  for_chunks(k, [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      const Ranges& r = ranges[i];
      for (std::size_t c = r.c0; c <= r.c1; ++c) {
        for (std::size_t row = r.r0; row <= r.r1; ++row) bump(next[c * rows + row + 1], parallel);
      }
    }
  });
  double pairs = 0.0;
  for (std::size_t id = 0; id < cells; ++id) {
    const auto m = static_cast<double>(next[id + 1]);
    pairs += m * (m - 1.0) * 0.5;
    next[id + 1] += next[id];
  }
  if (kEntryCost * entries + kSubPairCost * pairs > count * (count - 1.0) * 0.5) return leaf(block, first, k, depth);

  // The sub-cell lists, each ascending by segment: filled in list order, or
  // in parallel and then sorted.
  const std::vector<std::uint64_t> offsets = next;
  auto sub = std::make_unique_for_overwrite<LeafEntry[]>(offsets.back());
  const std::uint32_t col_bit = std::uint32_t{1} << (2 * depth), row_bit = col_bit << 1;
  for_chunks(k, [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      const Ranges& r = ranges[i];
      for (std::uint32_t c = r.c0; c <= r.c1; ++c) {
        for (std::uint32_t row = r.r0; row <= r.r1; ++row) {
          const std::uint32_t starts = list[i].starts | (c == r.c0 ? col_bit : 0u) | (row == r.r0 ? row_bit : 0u);
          sub[bump(next[std::size_t{c} * rows + row], parallel)] = LeafEntry{list[i].segment, starts};
        }
      }
    }
  });
  if (parallel) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, cells, 1024), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t id = r.begin(); id != r.end(); ++id) {
        std::sort(sub.get() + offsets[id], sub.get() + offsets[id + 1],
                  [](const LeafEntry& a, const LeafEntry& b) { return a.segment < b.segment; });
      }
    });
  }
  ranges.reset();
  next = {};
  const std::size_t sub_block = out_.blocks.size();
  out_.blocks.push_back(std::move(sub));
  const auto child_window = [&](std::size_t id) {
    const auto c = static_cast<double>(id / rows), r = static_cast<double>(id % rows);
    return HalfBox{e.lo_x + c * side, e.lo_y + r * side, e.lo_x + (c + 1) * side, e.lo_y + (r + 1) * side};
  };
  if (!parallel) {
    for (std::size_t id = 0; id < cells; ++id) {
      refine(sub_block, offsets[id], static_cast<std::size_t>(offsets[id + 1] - offsets[id]), depth + 1,
             child_window(id));
    }
    return;
  }
  // The sub-cells that are split again are refined in parallel, each into
  // leaves of its own, which are then appended in sub-cell order.
  std::vector<std::size_t> split;
  for (std::size_t id = 0; id < cells; ++id) {
    const auto m = static_cast<std::size_t>(offsets[id + 1] - offsets[id]);
    if (m > kLeafEntries && depth + 1 < kMaxDepth) {
      split.push_back(id);
    } else {
      leaf(sub_block, offsets[id], m, depth + 1);
    }
  }
  std::vector<OverlapLeaves> parts(split.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, split.size()), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t j = r.begin(); j != r.end(); ++j) {
      const std::size_t id = split[j];
      const LeafEntry* from = out_.blocks[sub_block].get() + offsets[id];
      const auto m = static_cast<std::size_t>(offsets[id + 1] - offsets[id]);
      parts[j].blocks.push_back(std::make_unique_for_overwrite<LeafEntry[]>(m));
      std::copy(from, from + m, parts[j].blocks.back().get());
      Refiner(boxes_, parts[j]).refine(0, 0, m, depth + 1, child_window(id));
    }
  });
  for (OverlapLeaves& part : parts) {
    const std::size_t base = out_.blocks.size();
    for (auto& b : part.blocks) out_.blocks.push_back(std::move(b));
    for (OverlapLeaf l : part.leaves) {
      l.block += base;
      out_.leaves.push_back(l);
    }
  }
}

}  // namespace

OverlapLeaves overlap_leaves(const std::uint32_t* list, std::size_t count, const std::vector<Box>& boxes,
                             const Box& window) {
  auto entries = std::make_unique_for_overwrite<LeafEntry[]>(count);
  std::size_t k = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const Box& b = boxes[list[i]];
    if (b.min_x == b.min_x && b.min_y == b.min_y && b.max_x == b.max_x && b.max_y == b.max_y) {
      entries[k++] = LeafEntry{list[i], 0};
    }
  }
  OverlapLeaves out;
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
