// A static 2-d tree over the pre-snap's vertex set, for the searches that
// look at the vertices near a point or near a segment.
//
// The tree is balanced by count: every leaf lies at the same depth and holds
// between kLeafSize / 2 and kLeafSize vertices, and each inner node splits its
// vertices at their median along the longer side of its region (the root's
// box, cut at the splits above). Dense clusters
// therefore get small cells and sparse regions large ones. Node k has the
// children 2k + 1 and 2k + 2; the vertices of the node at position i of level
// l are items [i n / 2^l, (i + 1) n / 2^l) (rounded down), so the ranges need
// no storage. The build splits at unique keys (x, y under the total order),
// so the tree does not depend on the thread count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/geometry.h"
#include "noding/segment_kernel.h"

namespace facetloom {

class SnapVertexTree {
 public:
  static constexpr std::size_t kLeafSize = 8;

  // A vertex's point and its position in the vertex set.
  struct Item {
    double x, y;
    std::size_t index;
  };

  explicit SnapVertexTree(const std::vector<Coord3>& vertices);

  bool empty() const { return items_.empty(); }
  // The box of node k: the smallest box around its vertices (NaN ignored).
  const Box& box(std::size_t k) const {
    if (k == 0) return root_box_;
    const ChildBoxes& pair = child_boxes_[(k - 1) / 2];
    return (k & 1) ? pair.left : pair.right;
  }
  bool is_leaf(std::size_t level) const { return level == depth_; }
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
  // returns its box.
  Box build(std::size_t node, std::size_t level, std::size_t position, const Box& region);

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
};

// A node during a descent: its number, level and position within the level.
struct SnapTreeNode {
  std::size_t node, level, position;
  SnapTreeNode left() const { return {2 * node + 1, level + 1, 2 * position}; }
  SnapTreeNode right() const { return {2 * node + 2, level + 1, 2 * position + 1}; }
};

}  // namespace facetloom
