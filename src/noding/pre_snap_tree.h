// A static 2-d tree over the pre-snap's vertex set, for the searches that
// look at the vertices near a point or near a segment.
//
// The tree is balanced by count: every leaf lies at the same depth and holds
// between kLeafSize / 2 and kLeafSize vertices, and each inner node splits its
// vertices at their median along the longer side of its region (the root's
// box, cut at the splits above). Dense clusters therefore get small cells and
// sparse regions large ones. Node k has the children 2k + 1 and 2k + 2; the
// vertices of the node at position i of level l are items [i n / 2^l,
// (i + 1) n / 2^l) (rounded down), so the ranges need no storage. The build
// splits at unique keys (x, y under the total order), so the tree does not
// depend on the thread count. Each node keeps the smallest box around its
// vertices, which the searches prune by.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/geometry.h"
#include "noding/segment_kernel.h"

namespace facetloom {

// A node during a descent: its number, level and position within the level.
struct SnapTreeNode {
  std::size_t node, level, position;
  SnapTreeNode left() const { return {2 * node + 1, level + 1, 2 * position}; }
  SnapTreeNode right() const { return {2 * node + 2, level + 1, 2 * position + 1}; }
  SnapTreeNode parent() const { return {(node - 1) / 2, level - 1, position / 2}; }
  // The node numbered k.
  static SnapTreeNode numbered(std::size_t k) {
    const std::size_t level = static_cast<std::size_t>(std::bit_width(k + 1)) - 1;
    return {k, level, k + 1 - (std::size_t{1} << level)};
  }
};

inline constexpr SnapTreeNode kSnapTreeRoot{0, 0, 0};

class SnapVertexTree {
 public:
  static constexpr std::size_t kLeafSize = 8;

  // A vertex's point and its position in the vertex set.
  struct Item {
    double x, y;
    std::size_t index;
  };

  // `vertices`: a vertex set, sorted by x, then y (total order) as
  // build_snap_vertex_set gives it (any other order gives the same search
  // results, more slowly).
  explicit SnapVertexTree(const std::vector<Coord3>& vertices);

  bool empty() const { return items_.empty(); }
  // The box of node k: the smallest box around its vertices (NaN ignored).
  const Box& box(std::size_t k) const {
    if (k == 0) return root_box_;
    const ChildBoxes& pair = child_boxes_[(k - 1) / 2];
    return (k & 1) ? pair.left : pair.right;
  }
  bool is_leaf(std::size_t level) const { return level == depth_; }

  // The deepest node whose cell holds the box q strictly inside, found by
  // walking up from `from` and then down. Every vertex inside q belongs to
  // that node, so a search of q may start there instead of at the root; a
  // search that starts near the last one's node gets there in a few steps.
  // The cell of a node is the plane cut at the splits above it.
  SnapTreeNode locate(SnapTreeNode from, const Box& q) const;
  // The items of the node at `position` within `level`.
  const Item* items_begin(std::size_t level, std::size_t position) const {
    return items_.data() + first_item(level, position);
  }
  const Item* items_end(std::size_t level, std::size_t position) const {
    return items_.data() + first_item(level, position + 1);
  }

 private:
  std::size_t first_item(std::size_t level, std::size_t position) const {
    return static_cast<std::size_t>((static_cast<unsigned __int128>(position) * items_.size()) >> level);
  }
  // Partitions the items of a node and stores its box and those below it;
  // returns its box. `sorted_by_x`: the node's items are in order of x, then
  // y (total order).
  // `cell` is the node's cell, `region` its cell clipped to the root's box.
  Box build(std::size_t node, std::size_t level, std::size_t position, const Box& region, const Box& cell,
            bool sorted_by_x);

  // The boxes of the two children of an inner node, on one cache line: a
  // descent reads one line per level.
  struct alignas(64) ChildBoxes {
    Box left, right;
  };

  void set_box(std::size_t k, const Box& b) {
    if (k == 0) {
      root_box_ = b;
    } else {
      ChildBoxes& pair = child_boxes_[(k - 1) / 2];
      ((k & 1) ? pair.left : pair.right) = b;
    }
  }

  std::size_t depth_ = 0;
  std::vector<Item> items_;
  Box root_box_{};
  std::vector<ChildBoxes> child_boxes_;  // entry k: the children of node k
  std::vector<Box> cells_;                // entry k: the cell of node k
};

}  // namespace facetloom
