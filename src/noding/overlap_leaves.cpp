#include "noding/overlap_leaves.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/parallel_reduce.h>
#include <tbb/parallel_sort.h>

#include "utils/orient2d.h"

namespace facetloom {
namespace {

// The side of a square sub-cell in units of sqrt(extent area / list length),
// so that a level has about a quarter as many sub-cells as entries.
constexpr double kCellSide = 2.0;

// The most levels of sub-cells over one list: two start bits per level fit
// below kLeafOwnEntry.
constexpr int kMaxDepth = 15;

// An own entry that spans more columns or more rows than this is long: it
// does not size the level and is pushed into the sub-cells it spans.
constexpr std::uint32_t kLongSpan = 4;

// The most times the sizing drops the long entries and sizes the level again
// over the rest.
constexpr int kSizingRounds = 3;

// The most times a list is laid out again over the one sub-cell that holds
// all its own entries.
constexpr int kMaxRelayouts = 64;

// A level is made when its listing and its pairs cost at most as much as
// the pairs of the list it splits, in comparisons of a pair of the list
// (which run in a tighter loop): kEntryCost per entry listed in a sub-cell,
// kSubPairCost per pair of a sub-cell.
constexpr double kEntryCost = 16.0;
constexpr double kSubPairCost = 2.0;

// A list that a level would not thin out becomes a leaf only when the pairs
// it hands out are at most kLeafMeetFactor times its meeting pairs plus
// kLeafEntries times its length; otherwise it is split all the same.
constexpr std::uint64_t kLeafMeetFactor = 4;

// A list whose leaf would hand out at most this many pairs counts its
// meeting pairs one by one (stopping once there are enough) rather than by
// sorting.
constexpr std::uint64_t kCountedPairs = 65536;

// A layout is taken only when it lists at most this many entries per entry
// of its list; the last resort, at most kLongSpan cells along each axis,
// lists an entry at most kLongSpan * kLongSpan times.
constexpr double kMaxListingGrowth = 8.0;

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

// The smallest box around a and b, and the box they share (empty, with a
// min above a max, when they share no point).
inline Box box_around(const Box& a, const Box& b) {
  return Box{std::min(a.min_x, b.min_x), std::min(a.min_y, b.min_y), std::max(a.max_x, b.max_x),
             std::max(a.max_y, b.max_y)};
}
inline Box box_common(const Box& a, const Box& b) {
  return Box{std::max(a.min_x, b.min_x), std::max(a.min_y, b.min_y), std::min(a.max_x, b.max_x),
             std::min(a.max_y, b.max_y)};
}
inline HalfBox half_box_around(const HalfBox& a, const HalfBox& b) {
  return HalfBox{std::min(a.lo_x, b.lo_x), std::min(a.lo_y, b.lo_y), std::max(a.hi_x, b.hi_x),
                 std::max(a.hi_y, b.hi_y)};
}

// The sub-cells of one level: cols x rows cells of side_x by side_y from
// (lo_x, lo_y), in halved coordinates. A single column has inv_x = 0.
struct Layout {
  double lo_x, lo_y, side_x, side_y, inv_x, inv_y;
  std::uint32_t cols, rows;
  std::size_t cells() const { return std::size_t{cols} * rows; }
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

inline Ranges ranges_of(const Box& b, const Layout& l) {
  return Ranges{sub_index(b.min_x, l.lo_x, l.inv_x, l.cols), sub_index(b.max_x, l.lo_x, l.inv_x, l.cols),
                sub_index(b.min_y, l.lo_y, l.inv_y, l.rows), sub_index(b.max_y, l.lo_y, l.inv_y, l.rows)};
}

inline bool is_long(const Ranges& r) { return r.c1 - r.c0 >= kLongSpan || r.r1 - r.r0 >= kLongSpan; }

// How a level lays out its sub-cells: square cells, one column of rows, one
// row of columns, or at most kLongSpan cells along each axis (where no entry
// is long).
enum class Shape { Square, Rows, Columns, Coarse };

// The number of cells of side `side` along a span, from 1 to `most`.
inline std::uint32_t cells_along(double span, double inv, double most) {
  return static_cast<std::uint32_t>(std::clamp(std::ceil(span * inv), 1.0, most));
}

// The layout of `count` entries over extent e (square sub-cells `scale`
// times as wide as the usual), or false when the extent gives no finite
// sub-cells or only one.
bool lay_out(const HalfBox& e, double count, Shape shape, double scale, Layout& l) {
  const double w = e.hi_x - e.lo_x, h = e.hi_y - e.lo_y;
  if (!(w >= 0.0 && h >= 0.0) || !std::isfinite(w) || !std::isfinite(h)) return false;
  l.lo_x = e.lo_x;
  l.lo_y = e.lo_y;
  const auto axis = [&](double span, double side, double most, double& out_side, double& inv, std::uint32_t& n) {
    out_side = side;
    inv = 1.0 / side;
    if (!(side > 0.0) || !std::isfinite(inv)) return false;
    n = cells_along(span, inv, most);
    return true;
  };
  const auto single = [](double span, double& out_side, double& inv, std::uint32_t& n) {
    out_side = span;
    inv = 0.0;
    n = 1;
  };
  switch (shape) {
    case Shape::Square: {
      const double side = scale * std::max(std::sqrt(w) * std::sqrt(h / count) * kCellSide, std::max(w, h) / count);
      if (!axis(w, side, count, l.side_x, l.inv_x, l.cols) || !axis(h, side, count, l.side_y, l.inv_y, l.rows)) {
        return false;
      }
      break;
    }
    case Shape::Rows:
      single(w, l.side_x, l.inv_x, l.cols);
      if (!axis(h, h * kCellSide * kCellSide / count, count, l.side_y, l.inv_y, l.rows)) return false;
      break;
    case Shape::Columns:
      single(h, l.side_y, l.inv_y, l.rows);
      if (!axis(w, w * kCellSide * kCellSide / count, count, l.side_x, l.inv_x, l.cols)) return false;
      break;
    case Shape::Coarse: {
      const double side = std::max(w, h) / kLongSpan;
      if (!axis(w, side, kLongSpan, l.side_x, l.inv_x, l.cols) || !axis(h, side, kLongSpan, l.side_y, l.inv_y, l.rows)) {
        return false;
      }
      break;
    }
  }
  return l.cells() >= 2;
}

// Lists at least this long sort their keys in parallel.
constexpr std::size_t kParallelSortLength = std::size_t{1} << 16;

// The number of pairs of the boxes of list[0 .. n) whose closed boxes meet,
// in O(n log n): all pairs, less those apart along x and those apart along
// y, plus those apart along both (taken away twice).
std::uint64_t meeting_pairs(const std::vector<Box>& boxes, const LeafEntry* list, std::size_t n) {
  if (n < 2) return 0;
  struct Key {
    double v;
    std::uint32_t i;
  };
  // The keys are distinct (ties broken by position), so a parallel sort of
  // a long list gives the same order.
  const auto sorted = [&](double Box::*side) {
    std::vector<Key> keys(n);
    for (std::size_t i = 0; i < n; ++i) keys[i] = Key{boxes[list[i].segment].*side, static_cast<std::uint32_t>(i)};
    const auto less = [](const Key& a, const Key& b) { return a.v < b.v || (a.v == b.v && a.i < b.i); };
    if (n >= kParallelSortLength) {
      tbb::parallel_sort(keys.begin(), keys.end(), less);
    } else {
      std::sort(keys.begin(), keys.end(), less);
    }
    return keys;
  };
  std::vector<Key> x_lo, x_hi, y_lo, y_hi;
  tbb::parallel_invoke([&] { x_lo = sorted(&Box::min_x); }, [&] { x_hi = sorted(&Box::max_x); },
                       [&] { y_lo = sorted(&Box::min_y); }, [&] { y_hi = sorted(&Box::max_y); });
  // Pairs apart along one axis: for each end, the starts beyond it.
  const auto apart = [&](const std::vector<Key>& lo, const std::vector<Key>& hi) {
    std::uint64_t count = 0;
    std::size_t j = 0;
    for (const Key& end : hi) {
      while (j < n && lo[j].v <= end.v) ++j;
      count += n - j;
    }
    return count;
  };
  const std::uint64_t apart_x = apart(x_lo, x_hi), apart_y = apart(y_lo, y_hi);
  // Ranks of the y values, equal values sharing one.
  std::vector<std::uint32_t> rank_lo(n), rank_hi(n);
  {
    std::size_t a = 0, b = 0;
    std::uint32_t rank = 0;
    double last = 0.0;
    bool any = false;
    while (a < n || b < n) {
      const bool take_lo = b == n || (a < n && y_lo[a].v <= y_hi[b].v);
      const Key& key = take_lo ? y_lo[a] : y_hi[b];
      if (any && key.v != last) ++rank;
      any = true;
      last = key.v;
      (take_lo ? rank_lo : rank_hi)[key.i] = rank;
      (take_lo ? a : b) += 1;
    }
  }
  // Pairs with a before b along x and a below (above) b along y: the starts
  // and ends along x in order, a start before an end at the same x (they
  // touch), each start counting the ended boxes wholly below or above it,
  // with counters over the ranks.
  const std::size_t ranks = 2 * n + 1;
  std::vector<std::uint32_t> below(ranks + 1, 0), above(ranks + 1, 0);  // Fenwick trees
  const auto add = [&](std::vector<std::uint32_t>& t, std::size_t r) {
    for (++r; r <= ranks; r += r & (~r + 1)) t[r] += 1;
  };
  const auto prefix = [&](const std::vector<std::uint32_t>& t, std::size_t r) {  // ranks < r
    std::uint64_t s = 0;
    for (; r > 0; r -= r & (~r + 1)) s += t[r];
    return s;
  };
  std::uint64_t apart_both = 0, ended = 0;
  std::size_t a = 0, b = 0;
  while (a < n) {
    if (x_lo[a].v <= x_hi[b].v) {
      const std::uint32_t i = x_lo[a++].i;
      apart_both += prefix(below, rank_lo[i]) + (ended - prefix(above, std::size_t{rank_hi[i]} + 1));
    } else {
      const std::uint32_t i = x_hi[b++].i;
      add(below, rank_hi[i]);
      add(above, rank_lo[i]);
      ended += 1;
    }
  }
  const std::uint64_t all = static_cast<std::uint64_t>(n) * (n - 1) / 2;
  return all - apart_x - apart_y + apart_both;
}

// Whether at least `needed` pairs of list[0 .. k) with one of the first
// `own` meet, counted pair by pair until there are that many.
bool meeting_pairs_reach(const std::vector<Box>& boxes, const LeafEntry* list, std::size_t k, std::size_t own,
                         std::uint64_t needed) {
  std::uint64_t count = 0;
  for (std::size_t p = 0; p < own && count < needed; ++p) {
    const Box a = boxes[list[p].segment];
    for (std::size_t q = p + 1; q < k; ++q) count += boxes_overlap(a, boxes[list[q].segment]) ? 1 : 0;
  }
  return count >= needed;
}

class Refiner {
 public:
  Refiner(const std::vector<Box>& boxes, const Segment* segments, OverlapLeaves& out)
      : boxes_(boxes), segments_(segments), out_(out) {}

  // Splits the list in entries [first, first + k) of a block (its `own` own
  // entries first, then its pushed ones), or makes it a leaf.
  void refine(std::size_t block, std::size_t first, std::size_t k, std::size_t own, int depth, const HalfBox& window,
              int relayouts);

 private:
  void leaf(std::size_t block, std::size_t first, std::size_t k, std::size_t own, int depth) {
    if (own == 0 || k < 2) return;
    const auto bits = static_cast<std::uint32_t>((std::uint64_t{1} << (2 * depth)) - 1);
    out_.leaves.push_back(OverlapLeaf{block, first, k, own, bits | kLeafOwnEntry});
  }

  // The extent of the own entries that `skip` does not mark (all when it is
  // empty), each clipped to the window (a NaN bound of the window clips
  // nothing) unless it lies outside.
  HalfBox extent(const LeafEntry* list, std::size_t own, const std::vector<std::uint8_t>& skip, bool parallel,
                 const HalfBox& window) const;

  // Whether the filter shows the segment of an entry to pass clear of box
  // b: then it meets no segment that lies within b (see the top of
  // overlap_leaves.h). Never with boxes alone.
  bool clears(std::uint32_t segment, const Box& b) const {
    if (segments_ == nullptr) return false;
    const Segment& s = segments_[segment];
    return line_clears_box(s.x0, s.y0, s.x1, s.y1, b.min_x, b.min_y, b.max_x, b.max_y);
  }

  const std::vector<Box>& boxes_;
  const Segment* segments_;
  OverlapLeaves& out_;
};

HalfBox Refiner::extent(const LeafEntry* list, std::size_t own, const std::vector<std::uint8_t>& skip,
                        bool parallel, const HalfBox& window) const {
  const HalfBox none{kInfinity, kInfinity, -kInfinity, -kInfinity};
  const auto part = [&](std::size_t from, std::size_t to, HalfBox e) {
    for (std::size_t i = from; i < to; ++i) {
      if (!skip.empty() && skip[i]) continue;
      const Box& b = boxes_[list[i].segment];
      // The box clipped to the window, or all of it when it lies outside.
      HalfBox c{fmax_ignore_nan(0.5 * b.min_x, window.lo_x), fmax_ignore_nan(0.5 * b.min_y, window.lo_y),
                fmin_ignore_nan(0.5 * b.max_x, window.hi_x), fmin_ignore_nan(0.5 * b.max_y, window.hi_y)};
      if (!(c.lo_x <= c.hi_x && c.lo_y <= c.hi_y)) c = HalfBox{0.5 * b.min_x, 0.5 * b.min_y, 0.5 * b.max_x, 0.5 * b.max_y};
      e = half_box_around(e, c);
    }
    return e;
  };
  HalfBox e = !parallel ? part(0, own, none)
                        : tbb::parallel_reduce(
                              tbb::blocked_range<std::size_t>(0, own, kParallelGrain), none,
                              [&](const tbb::blocked_range<std::size_t>& r, HalfBox e) {
                                return part(r.begin(), r.end(), e);
                              },
                              half_box_around);
  return e;
}

void Refiner::refine(std::size_t block, std::size_t first, std::size_t k, std::size_t own, int depth,
                     const HalfBox& window, int relayouts) {
  // Blocks are never moved, so the list stays in place while the children
  // add blocks of their own; each list's range of its block is its own.
  LeafEntry* list = out_.blocks[block].get() + first;

  // A long list is gone through in parallel chunks; the results do not
  // depend on how it is cut.
  bool parallel = k >= kParallelEntries;
  const auto for_chunks = [&](std::size_t from, std::size_t to, auto&& body) {
    if (!parallel) return body(from, to);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(from, to, kParallelGrain),
                      [&](const tbb::blocked_range<std::size_t>& r) { body(r.begin(), r.end()); });
  };

  // The box around the own entries, the box they share (empty when they
  // share no point), and whether one of them lies outside the window. A
  // pushed entry whose box misses the first, or whose segment passes clear
  // of it, meets no own entry: it is dropped.
  struct Bounds {
    Box around, common;
    bool outside;
  };
  const Bounds none{Box{kInfinity, kInfinity, -kInfinity, -kInfinity}, Box{-kInfinity, -kInfinity, kInfinity, kInfinity},
                    false};
  const auto bounds_of = [&](std::size_t from, std::size_t to, Bounds r) {
    for (std::size_t i = from; i < to; ++i) {
      const Box& b = boxes_[list[i].segment];
      r.around = box_around(r.around, b);
      r.common = box_common(r.common, b);
      // A NaN bound of the window compares false: it clips nothing.
      r.outside = r.outside || 0.5 * b.max_x < window.lo_x || 0.5 * b.max_y < window.lo_y ||
                  0.5 * b.min_x > window.hi_x || 0.5 * b.min_y > window.hi_y;
    }
    return r;
  };
  const Bounds bounds =
      !parallel ? bounds_of(0, own, none)
                : tbb::parallel_reduce(
                      tbb::blocked_range<std::size_t>(0, own, kParallelGrain), none,
                      [&](const tbb::blocked_range<std::size_t>& r, Bounds b) { return bounds_of(r.begin(), r.end(), b); },
                      [](const Bounds& a, const Bounds& b) {
                        return Bounds{box_around(a.around, b.around), box_common(a.common, b.common),
                                      a.outside || b.outside};
                      });
  const Box& around = bounds.around;
  const Box& common = bounds.common;
  if (k > own) {
    std::size_t kept = own;
    for (std::size_t i = own; i < k; ++i) {
      const std::uint32_t segment = list[i].segment;
      if (boxes_overlap(boxes_[segment], around) && !clears(segment, around)) list[kept++] = list[i];
    }
    k = kept;
    parallel = k >= kParallelEntries;
  }
  if (own <= kLeafEntries || depth >= kMaxDepth) return leaf(block, first, k, own, depth);

  // Own boxes that all share a point all meet each other: splitting them
  // saves nothing.
  if (common.min_x <= common.max_x && common.min_y <= common.max_y) return leaf(block, first, k, own, depth);

  // The layout. A candidate classifies the own entries (long: spanning more
  // than kLongSpan columns or rows), then lists the short ones by their
  // boxes and the pushed ones (the long own entries and the list's pushed
  // entries) by their boxes clipped to the box around the short ones, and
  // not at all when they miss it or their segments pass clear of it: pushed
  // entries meet only short own entries in the sub-cells. The pair rule
  // holds for any boxes, so long as one level uses the same box of an entry
  // throughout. A candidate is taken when some own entry is short and the
  // listing stays within kMaxListingGrowth entries per entry. In order:
  // square sub-cells over the extent of the short
  // entries (sized again without the long ones until those stay the same);
  // rows alone (for stacked wide boxes) or columns alone, whichever lists
  // fewer; square sub-cells twice, four times, ... as wide; and at last at
  // most kLongSpan cells along each axis, where no entry is long.
  auto ranges = std::make_unique_for_overwrite<Ranges[]>(k);
  std::vector<std::uint8_t> long_entry(own, 0);
  std::size_t longs = 0;
  Layout layout{};
  // Classifies the own entries in layout l into `flags`, keeping their
  // ranges; returns the number of long ones.
  const auto classify = [&](const Layout& l, std::vector<std::uint8_t>& flags) {
    std::atomic<std::size_t> count{0};
    for_chunks(0, own, [&](std::size_t from, std::size_t to) {
      std::size_t part = 0;
      for (std::size_t i = from; i < to; ++i) {
        ranges[i] = ranges_of(boxes_[list[i].segment], l);
        const bool is = is_long(ranges[i]);
        flags[i] = is ? 1 : 0;
        part += is ? 1 : 0;
      }
      count.fetch_add(part, std::memory_order_relaxed);
    });
    return count.load();
  };
  // The ranges of the pushed entries in layout l, given the classification
  // (`n` long ones marked in `is_long_own`, whose own ranges `ranges`
  // holds); returns the entries listed in all.
  const auto list_volume = [&](const Layout& l, const std::vector<std::uint8_t>& is_long_own, std::size_t n) {
    Box shorts{kInfinity, kInfinity, -kInfinity, -kInfinity};
    for (std::size_t i = 0; i < own && (n > 0 || k > own); ++i) {
      if (is_long_own[i]) continue;
      const Box& b = boxes_[list[i].segment];
      shorts = box_around(shorts, b);
    }
    std::atomic<std::uint64_t> volume{0};
    for_chunks(0, k, [&](std::size_t from, std::size_t to) {
      std::uint64_t part = 0;
      for (std::size_t i = from; i < to; ++i) {
        if (i >= own || is_long_own[i]) {
          const Box& b = boxes_[list[i].segment];
          ranges[i] = boxes_overlap(b, shorts) && !clears(list[i].segment, shorts)
                          ? ranges_of(box_common(b, shorts), l)
                          : Ranges{1, 0, 1, 0};  // listed nowhere
        }
        const Ranges& r = ranges[i];
        if (r.c0 <= r.c1) part += std::uint64_t{r.c1 - r.c0 + 1} * (r.r1 - r.r0 + 1);
      }
      volume.fetch_add(part, std::memory_order_relaxed);
    });
    return volume.load();
  };
  const double cap = kMaxListingGrowth * static_cast<double>(k);
  std::vector<std::uint8_t> flags(own, 0);

  // With no own box outside the window, the extent is the box around them
  // clipped to the window.
  const HalfBox all =
      bounds.outside ? extent(list, own, {}, parallel, window)
                     : HalfBox{fmax_ignore_nan(0.5 * around.min_x, window.lo_x), fmax_ignore_nan(0.5 * around.min_y, window.lo_y),
                               fmin_ignore_nan(0.5 * around.max_x, window.hi_x), fmin_ignore_nan(0.5 * around.max_y, window.hi_y)};
  bool chosen = false;
  HalfBox sized = all;  // the extent the square layout is made for
  double sized_count = static_cast<double>(own);
  if (lay_out(all, sized_count, Shape::Square, 1.0, layout)) {
    longs = classify(layout, long_entry);
    for (int round = 1; round < kSizingRounds && longs > 0 && longs < own; ++round) {
      // A few long entries within the extent of the rest leave the layout
      // as it is.
      const HalfBox rest = extent(list, own, long_entry, parallel, window);
      if (2 * longs <= own && 2.0 * (rest.hi_x - rest.lo_x) >= sized.hi_x - sized.lo_x &&
          2.0 * (rest.hi_y - rest.lo_y) >= sized.hi_y - sized.lo_y) {
        break;
      }
      Layout again{};
      if (!lay_out(rest, static_cast<double>(own - longs), Shape::Square, 1.0, again)) break;
      const std::size_t again_longs = classify(again, flags);
      if (again_longs == own) {
        classify(layout, long_entry);  // the ranges of the layout kept
        break;
      }
      const bool same = flags == long_entry;
      layout = again;
      sized = rest;
      sized_count = static_cast<double>(own - longs);
      longs = again_longs;
      long_entry.swap(flags);
      if (same) break;
    }
    chosen = longs < own && static_cast<double>(list_volume(layout, long_entry, longs)) <= cap;
  }
  if (!chosen) {
    // Rows alone or columns alone, whichever lists fewer.
    std::uint64_t best = 0;
    for (Shape shape : {Shape::Rows, Shape::Columns}) {
      Layout l{};
      if (!lay_out(all, static_cast<double>(own), shape, 1.0, l)) continue;
      const std::size_t n = classify(l, flags);
      if (n == own) continue;
      const std::uint64_t volume = list_volume(l, flags, n);
      if (static_cast<double>(volume) <= cap && (!chosen || volume < best)) {
        chosen = true;
        best = volume;
        layout = l;
        longs = n;
        long_entry = flags;
      }
    }
    // The ranges of the layout taken.
    if (chosen) {
      classify(layout, long_entry);
      list_volume(layout, long_entry, longs);
    }
  }
  for (double scale = 2.0; !chosen; scale *= 2.0) {
    Layout l{};
    if (!lay_out(sized, sized_count, Shape::Square, scale, l) || (l.cols <= kLongSpan && l.rows <= kLongSpan)) {
      // At most kLongSpan cells along each axis: no entry is long.
      if (!lay_out(all, static_cast<double>(own), Shape::Coarse, 1.0, layout)) return leaf(block, first, k, own, depth);
      longs = classify(layout, long_entry);  // none
      list_volume(layout, long_entry, longs);
      chosen = true;
      break;
    }
    const std::size_t n = classify(l, long_entry);
    if (n == own) continue;
    longs = n;
    layout = l;
    chosen = static_cast<double>(list_volume(layout, long_entry, longs)) <= cap;
  }

  // Per sub-cell: the own entries (the short own entries), then the pushed
  // ones (the long own entries and the list's pushed entries).
  const std::size_t cells = layout.cells();
  const std::uint32_t rows = layout.rows;
  std::vector<std::uint64_t> own_count(cells, 0), all_count(cells + 1, 0);
  for_chunks(0, k, [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      const Ranges& r = ranges[i];
      const bool stays_own = i < own && !long_entry[i];
      for (std::size_t c = r.c0; c <= r.c1; ++c) {
        for (std::size_t row = r.r0; row <= r.r1; ++row) {
          bump(all_count[c * rows + row + 1], parallel);
          if (stays_own) bump(own_count[c * rows + row], parallel);
        }
      }
    }
  });

  // A level that leaves every own entry in one sub-cell is not made: the
  // list is laid out again over that sub-cell, which holds all its pairs.
  if (longs == 0) {
    std::size_t full_cell = cells;
    for (std::size_t id = 0; id < cells && full_cell == cells; ++id) {
      if (own_count[id] == own) full_cell = id;
    }
    if (full_cell != cells) {
      if (relayouts >= kMaxRelayouts) return leaf(block, first, k, own, depth);
      const auto c = static_cast<double>(full_cell / rows), r = static_cast<double>(full_cell % rows);
      const HalfBox sub{layout.lo_x + c * layout.side_x, layout.lo_y + r * layout.side_y,
                        layout.lo_x + (c + 1) * layout.side_x, layout.lo_y + (r + 1) * layout.side_y};
      ranges.reset();
      return refine(block, first, k, own, depth, sub, relayouts + 1);
    }
  }

  // The level is made when it pays, or when the list as a leaf would hand
  // out too many pairs for its meeting ones.
  {
    const auto pairs_of = [](double o, double m) { return o * (o - 1.0) * 0.5 + o * (m - o); };
    double split_cost = kSubPairCost * pairs_of(static_cast<double>(longs), static_cast<double>(longs + k - own));
    for (std::size_t id = 0; id < cells; ++id) {
      const auto o = static_cast<double>(own_count[id]), m = static_cast<double>(all_count[id + 1]);
      split_cost += kEntryCost * m + kSubPairCost * pairs_of(o, m);
    }
    const double leaf_pairs = pairs_of(static_cast<double>(own), static_cast<double>(k));
    if (split_cost > leaf_pairs) {
      const std::uint64_t handed = static_cast<std::uint64_t>(own) * (own - 1) / 2 + static_cast<std::uint64_t>(own) * (k - own);
      // The leaf keeps its bound when at least `needed` of its pairs meet.
      const std::uint64_t free = kLeafEntries * k;
      const std::uint64_t needed = handed <= free ? 0 : (handed - free + kLeafMeetFactor - 1) / kLeafMeetFactor;
      // First a lower bound: each box goes to the inner corner of the
      // layout's sub-cells that it holds nearest the middle one (when it
      // holds one); the own boxes of a corner meet each other and its pushed
      // boxes.
      const auto grouped = [&] {
        if (layout.cols < 2 || layout.rows < 2) return std::uint64_t{0};
        const std::size_t corner_rows = layout.rows - 1;
        std::vector<std::uint32_t> owns(std::size_t{layout.cols - 1} * corner_rows, 0), pushed(owns.size(), 0);
        for (std::size_t i = 0; i < k; ++i) {
          const Ranges& r = ranges[i];
          if (!(r.c0 < r.c1 && r.r0 < r.r1)) continue;
          const std::uint32_t c = std::clamp(layout.cols / 2, r.c0 + 1, r.c1);
          const std::uint32_t row = std::clamp(layout.rows / 2, r.r0 + 1, r.r1);
          const double x = 2.0 * (layout.lo_x + c * layout.side_x), y = 2.0 * (layout.lo_y + row * layout.side_y);
          const Box& b = boxes_[list[i].segment];
          if (!(b.min_x <= x && x <= b.max_x && b.min_y <= y && y <= b.max_y)) continue;
          const std::size_t id = std::size_t{c - 1} * corner_rows + (row - 1);
          (i < own ? owns : pushed)[id] += 1;
        }
        std::uint64_t pairs = 0;
        for (std::size_t id = 0; id < owns.size(); ++id) {
          const std::uint64_t o = owns[id];
          pairs += o * (o - (o > 0 ? 1 : 0)) / 2 + o * pushed[id];
        }
        return pairs;
      };
      const bool bounded =
          needed == 0 || grouped() >= needed ||
          (handed <= kCountedPairs
               ? meeting_pairs_reach(boxes_, list, k, own, needed)
               : meeting_pairs(boxes_, list, k) - meeting_pairs(boxes_, list + own, k - own) >= needed);
      if (bounded) {
        ranges.reset();
        return leaf(block, first, k, own, depth);
      }
    }
  }

  for (std::size_t id = 0; id < cells; ++id) all_count[id + 1] += all_count[id];
  const std::vector<std::uint64_t> offsets = all_count;
  // The next free own slot and pushed slot of each sub-cell.
  std::vector<std::uint64_t> next_own(offsets.begin(), offsets.end() - 1), next_pushed(cells);
  for (std::size_t id = 0; id < cells; ++id) next_pushed[id] = offsets[id] + own_count[id];
  own_count = {};
  all_count = {};

  // The sub-cell lists: each part ascending by segment, filled in list order
  // (the pushed part from the long own entries and the pushed ones merged),
  // or in parallel and then sorted.
  auto sub = std::make_unique_for_overwrite<LeafEntry[]>(offsets.back());
  const std::uint32_t col_bit = std::uint32_t{1} << (2 * depth), row_bit = col_bit << 1;
  const auto list_entry = [&](std::size_t i) {
    const Ranges& r = ranges[i];
    const bool stays_own = i < own && !long_entry[i];
    const std::uint32_t base = stays_own ? list[i].starts | kLeafOwnEntry : list[i].starts & ~kLeafOwnEntry;
    std::vector<std::uint64_t>& next = stays_own ? next_own : next_pushed;
    for (std::uint32_t c = r.c0; c <= r.c1; ++c) {
      for (std::uint32_t row = r.r0; row <= r.r1; ++row) {
        const std::uint32_t starts = base | (c == r.c0 ? col_bit : 0u) | (row == r.r0 ? row_bit : 0u);
        sub[bump(next[std::size_t{c} * rows + row], parallel)] = LeafEntry{list[i].segment, starts};
      }
    }
  };
  if (!parallel) {
    for (std::size_t i = 0; i < own; ++i) {
      if (!long_entry[i]) list_entry(i);
    }
    std::size_t p = 0, q = own;  // the long own entries and the pushed ones, merged by segment
    while (true) {
      while (p < own && !long_entry[p]) ++p;
      if (p == own && q == k) break;
      if (q == k || (p < own && list[p].segment < list[q].segment)) {
        list_entry(p++);
      } else {
        list_entry(q++);
      }
    }
  } else {
    for_chunks(0, k, [&](std::size_t from, std::size_t to) {
      for (std::size_t i = from; i < to; ++i) list_entry(i);
    });
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, cells, 1024), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t id = r.begin(); id != r.end(); ++id) {
        const auto by_segment = [](const LeafEntry& a, const LeafEntry& b) { return a.segment < b.segment; };
        std::sort(sub.get() + offsets[id], sub.get() + next_own[id], by_segment);
        std::sort(sub.get() + next_own[id], sub.get() + offsets[id + 1], by_segment);
      }
    });
  }
  std::vector<std::uint64_t> sub_own(cells);
  for (std::size_t id = 0; id < cells; ++id) sub_own[id] = next_own[id] - offsets[id];
  next_own = {};
  next_pushed = {};
  ranges.reset();
  const std::size_t sub_block = out_.blocks.size();
  out_.blocks.push_back(std::move(sub));

  // The pairs of the long own entries with each other and with the pushed
  // entries: a list of their own, one level down, whose entries all start in
  // this level's column and row.
  if (longs > 0) {
    const std::size_t m = longs + (k - own);
    auto rest = std::make_unique_for_overwrite<LeafEntry[]>(m);
    std::size_t n = 0;
    for (std::size_t i = 0; i < own; ++i) {
      if (long_entry[i]) rest[n++] = LeafEntry{list[i].segment, list[i].starts | col_bit | row_bit};
    }
    for (std::size_t i = own; i < k; ++i) rest[n++] = LeafEntry{list[i].segment, list[i].starts | col_bit | row_bit};
    const std::size_t rest_block = out_.blocks.size();
    out_.blocks.push_back(std::move(rest));
    refine(rest_block, 0, m, longs, depth + 1, window, 0);
  }

  const auto child_window = [&](std::size_t id) {
    const auto c = static_cast<double>(id / rows), r = static_cast<double>(id % rows);
    return HalfBox{layout.lo_x + c * layout.side_x, layout.lo_y + r * layout.side_y,
                   layout.lo_x + (c + 1) * layout.side_x, layout.lo_y + (r + 1) * layout.side_y};
  };
  const auto length = [&](std::size_t id) { return static_cast<std::size_t>(offsets[id + 1] - offsets[id]); };
  if (!parallel) {
    for (std::size_t id = 0; id < cells; ++id) {
      refine(sub_block, offsets[id], length(id), sub_own[id], depth + 1, child_window(id), 0);
    }
    return;
  }
  // The sub-cells that are split again are refined in parallel, each into
  // leaves of its own, which are then appended in sub-cell order.
  std::vector<std::size_t> split;
  std::vector<std::size_t> slot(cells);
  for (std::size_t id = 0; id < cells; ++id) {
    if (sub_own[id] > kLeafEntries && depth + 1 < kMaxDepth) {
      slot[id] = split.size();
      split.push_back(id);
    }
  }
  std::vector<OverlapLeaves> parts(split.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, split.size()), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t j = r.begin(); j != r.end(); ++j) {
      const std::size_t id = split[j];
      const LeafEntry* from = out_.blocks[sub_block].get() + offsets[id];
      const std::size_t m = length(id);
      parts[j].blocks.push_back(std::make_unique_for_overwrite<LeafEntry[]>(m));
      std::copy(from, from + m, parts[j].blocks.back().get());
      Refiner(boxes_, segments_, parts[j]).refine(0, 0, m, sub_own[id], depth + 1, child_window(id), 0);
    }
  });
  for (std::size_t id = 0; id < cells; ++id) {
    if (!(sub_own[id] > kLeafEntries && depth + 1 < kMaxDepth)) {
      refine(sub_block, offsets[id], length(id), sub_own[id], depth + 1, child_window(id), 0);  // a leaf
      continue;
    }
    OverlapLeaves& part = parts[slot[id]];
    const std::size_t base = out_.blocks.size();
    for (auto& b : part.blocks) out_.blocks.push_back(std::move(b));
    for (OverlapLeaf l : part.leaves) {
      l.block += base;
      out_.leaves.push_back(l);
    }
  }
}

// The entries of the boxes of `list` without a NaN bound, as own entries;
// their count goes to `k`.
std::unique_ptr<LeafEntry[]> own_entries(const std::uint32_t* list, std::size_t count, const std::vector<Box>& boxes,
                                         std::size_t& k) {
  auto entries = std::make_unique_for_overwrite<LeafEntry[]>(count);
  k = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const Box& b = boxes[list[i]];
    if (b.min_x == b.min_x && b.min_y == b.min_y && b.max_x == b.max_x && b.max_y == b.max_y) {
      entries[k++] = LeafEntry{list[i], kLeafOwnEntry};
    }
  }
  return entries;
}

}  // namespace

std::uint64_t count_meeting_box_pairs(const std::uint32_t* list, std::size_t count, const std::vector<Box>& boxes) {
  std::size_t k = 0;
  const std::unique_ptr<LeafEntry[]> entries = own_entries(list, count, boxes, k);
  return meeting_pairs(boxes, entries.get(), k);
}

OverlapLeaves overlap_leaves(const std::uint32_t* list, std::size_t count, const std::vector<Box>& boxes,
                             const Box& window, const Segment* segments) {
  std::size_t k = 0;
  std::unique_ptr<LeafEntry[]> entries = own_entries(list, count, boxes, k);
  OverlapLeaves out;
  out.blocks.push_back(std::move(entries));
  Refiner(boxes, segments, out).refine(
      0, 0, k, k, 0, HalfBox{0.5 * window.min_x, 0.5 * window.min_y, 0.5 * window.max_x, 0.5 * window.max_y}, 0);
  return out;
}

std::vector<LeafRows> leaf_row_runs(const OverlapLeaves& leaves) {
  std::vector<LeafRows> runs;
  for (std::size_t leaf = 0; leaf < leaves.leaves.size(); ++leaf) {
    const std::size_t m = leaves.leaves[leaf].count, own = leaves.leaves[leaf].own;
    std::size_t first = 0;
    std::uint64_t pairs = 0;
    for (std::size_t p = 0; p < own; ++p) {
      pairs += m - 1 - p;
      if (pairs >= kRunPairs || p + 1 == own) {
        runs.push_back(LeafRows{leaf, first, p + 1});
        first = p + 1;
        pairs = 0;
      }
    }
  }
  return runs;
}

}  // namespace facetloom
