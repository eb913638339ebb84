// A nested grid over one list of segment boxes that hands out every pair of
// boxes that meet exactly once, at a cost that follows the number of such
// pairs instead of the square of the list.
//
// Each level lays square sub-cells over the extent of its list (clipped to
// the sub-cell it refines) and lists every box in every sub-cell of its
// column and row ranges. Those ranges come from index functions that never
// decrease with the coordinate, so the sub-cell of the corner (largest min x,
// largest min y) of two boxes is the one at (larger first column, larger
// first row), and when the closed boxes meet, both are listed there. A pair
// belongs to that sub-cell alone: every entry carries, per level, whether its
// box starts in its sub-cell's column and whether it starts in its row, and a
// pair of entries of a leaf is a candidate when the two together start in the
// column and in the row at every level above the leaf.
//
// So every pair of the list is a candidate at most once, and every pair whose
// closed boxes meet is a candidate exactly once. A list is split only when
// the listing and the pairs of its sub-cells cost less than its own pairs;
// lists that are short, that a level would not thin out (boxes that mostly
// meet each other), or that lie at the depth limit become leaves. A list
// that is never split is one leaf whose every pair is a candidate. The
// leaves depend on the list and the boxes alone, not on the thread count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "noding/segment_kernel.h"

namespace facetloom {

struct LeafEntry {
  std::uint32_t segment;
  std::uint32_t starts;  // bit 2l: starts in the column at level l; bit 2l + 1: in the row
};

// The leaves' entries live in blocks, one per split list, and each leaf is
// a range of one block.
struct OverlapLeaf {
  std::size_t block;
  std::size_t first, count;  // block entries [first, first + count), ascending by segment
  std::uint32_t full;        // the start bits a candidate pair holds together
};

struct OverlapLeaves {
  std::vector<std::unique_ptr<LeafEntry[]>> blocks;
  std::vector<OverlapLeaf> leaves;
};

// A run of rows of one leaf: the pairs (p, q), first <= p < last, p < q, of
// its positions.
struct LeafRows {
  std::size_t leaf, first, last;
};

// The leaves of the segments `list[0 .. count)` (ascending indices into
// `boxes`) within `window`, the region that the list was gathered for.
// Boxes with a NaN bound meet nothing and are left out.
OverlapLeaves overlap_leaves(const std::uint32_t* list, std::size_t count, const std::vector<Box>& boxes,
                             const Box& window);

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
      if (!boxes_overlap(box_a, boxes[e[q].segment])) continue;
      counts.overlaps += 1;
      if (!visit(a, e[q].segment)) return false;
    }
  }
  return true;
}

}  // namespace facetloom
