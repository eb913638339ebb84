// A nested grid over one list of segment boxes that hands out every pair of
// boxes that meet exactly once, at a cost that follows the number of such
// pairs instead of the square of the list.
//
// Each level lays sub-cells over the extent of its list (clipped to the
// sub-cell it refines) and lists every box in every sub-cell of its column
// and row ranges. Those ranges come from index functions that never decrease
// with the coordinate, so the sub-cell of the corner (largest min x, largest
// min y) of two boxes is the one at (larger first column, larger first row),
// and when the closed boxes meet, both are listed there. A pair belongs to
// that sub-cell alone: every entry carries, per level, whether its box starts
// in its sub-cell's column and whether it starts in its row, and a pair of
// entries of a leaf is a candidate when the two together start in the column
// and in the row at every level above the leaf. The rule holds for any boxes
// so long as a level uses one box per entry throughout.
//
// A list holds its own entries and entries pushed down from above. An own
// box that spans more than a few sub-cells of a level (a long segment across
// a small cluster) does not size the level: it is pushed into the sub-cells
// it spans, by its box clipped to the box around the level's short entries,
// where it pairs with their own entries; its pairs with the other long boxes
// of the level and with the entries pushed into the level come from a list of
// their own. A pair of two pushed entries is never a candidate: it belongs to
// the list that pushed them. So every pair of the list is a candidate at most
// once, and every pair whose closed boxes meet is a candidate exactly once.
// Given the segments, a pushed entry is left out of a list (or not pushed
// into the sub-cells of a level) when the orientation filter shows its
// segment to pass strictly on one side of the box around the own entries
// it would meet there: both ends of each of those lie strictly on one side
// of its line, so none of those pairs meets, and none is a candidate. (A
// segment beside a cluster, whose box covers the cluster, is not carried
// down through its levels.)
// A level lists at most eight entries per entry of its list, or it takes
// wider sub-cells; a level that would leave every own entry in one sub-cell
// is not made, and the list is laid out again over that sub-cell alone.
//
// A leaf compares each own entry with every later entry (own entries come
// first), so it hands out at most H = own (own - 1) / 2 + own * pushed
// candidates. Every leaf is one of:
//  - at most kLeafEntries (32) own entries: H <= 32 * length;
//  - own boxes that all share a point: its own (own - 1) / 2 pairs all meet;
//  - a list that a level would not thin out, made a leaf only when
//    H <= 4 * M + 32 * length, where M is the number of the H pairs whose
//    boxes meet (counted exactly, or bounded from below by groups of boxes
//    that share a point);
// except at the depth limit (15 levels of sub-cells), after 64 layouts over
// one sub-cell, or when the extent is too small for sub-cells of finite
// size, where a list becomes a leaf as it is. The leaves depend on the list
// and the boxes alone, not on the thread count.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "noding/segment_kernel.h"

namespace facetloom {

// The most own entries of a leaf whose boxes do not all share a point.
inline constexpr std::size_t kLeafEntries = 32;

struct LeafEntry {
  std::uint32_t segment;
  // Bit 2l: starts in the column at level l; bit 2l + 1: in the row;
  // kLeafOwnEntry: an own entry of the list (clear for a pushed entry).
  std::uint32_t starts;
};

inline constexpr std::uint32_t kLeafOwnEntry = std::uint32_t{1} << 31;

// The leaves' entries live in blocks, one per split list, and each leaf is
// a range of one block.
struct OverlapLeaf {
  std::size_t block;
  std::size_t first, count;  // block entries [first, first + count)
  std::size_t own;           // the first `own` of them are own entries; each part ascends by segment
  std::uint32_t full;        // the start bits (and kLeafOwnEntry) a candidate pair holds together
};

struct OverlapLeaves {
  std::vector<std::unique_ptr<LeafEntry[]>> blocks;
  std::vector<OverlapLeaf> leaves;
};

// A run of rows of one leaf: the pairs (p, q), first <= p < last, p < q, of
// its positions (p always an own entry).
struct LeafRows {
  std::size_t leaf, first, last;
};

// The leaves of the segments `list[0 .. count)` (ascending indices into
// `boxes`, and into `segments` when given) within `window`, the region that
// the list was gathered for. Boxes with a NaN bound meet nothing and are
// left out.
OverlapLeaves overlap_leaves(const std::uint32_t* list, std::size_t count, const std::vector<Box>& boxes,
                             const Box& window, const Segment* segments = nullptr);

// The number of pairs of `list[0 .. count)` whose closed boxes meet, the
// pairs overlap_leaves hands out, in O(count log count) and without building
// the leaves. Boxes with a NaN bound meet nothing.
std::uint64_t count_meeting_box_pairs(const std::uint32_t* list, std::size_t count, const std::vector<Box>& boxes);

// The leaves cut into runs of rows of roughly even work, for parallel passes.
std::vector<LeafRows> leaf_row_runs(const OverlapLeaves& leaves);

// What a pass over candidate pairs saw: the candidates, and those of them
// whose closed boxes meet.
struct LeafPairCounts {
  std::uint64_t candidates = 0;
  std::uint64_t overlaps = 0;
};

// Calls visit(a, b), a < b, for every candidate pair of a run whose closed
// boxes meet (a comparison with NaN fails), until visit returns false;
// returns false when it stopped early. Counts what it saw into `counts`.
template <class Visit>
bool visit_leaf_overlaps(const OverlapLeaves& leaves, const LeafRows& rows, const Box* boxes,
                         LeafPairCounts& counts, Visit&& visit) {
  const OverlapLeaf& leaf = leaves.leaves[rows.leaf];
  const LeafEntry* e = leaves.blocks[leaf.block].get() + leaf.first;
  const std::uint32_t full = leaf.full;
  for (std::size_t p = rows.first; p < rows.last; ++p) {
    const std::uint32_t a = e[p].segment, starts = e[p].starts;
    const Box box_a = boxes[a];
    for (std::size_t q = p + 1; q < leaf.count; ++q) {
      if ((starts | e[q].starts) != full) continue;
      counts.candidates += 1;
      const std::uint32_t b = e[q].segment;
      if (!boxes_overlap(box_a, boxes[b])) continue;
      counts.overlaps += 1;
      if (!visit(std::min(a, b), std::max(a, b))) return false;
    }
  }
  return true;
}

}  // namespace facetloom
