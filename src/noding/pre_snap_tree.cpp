#include "noding/pre_snap_tree.h"

#include <algorithm>
#include <limits>

#include <tbb/parallel_invoke.h>

#include "utils/total_order.h"

namespace facetloom {

namespace {

// Ranges larger than this build their two halves in parallel.
constexpr std::size_t kParallelBuild = std::size_t{1} << 14;

Box box_of(const SnapVertexTree::Item* first, const SnapVertexTree::Item* last) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  Box b{inf, inf, -inf, -inf};
  for (const SnapVertexTree::Item* it = first; it != last; ++it) {
    b.min_x = fmin_ignore_nan(b.min_x, it->x);
    b.min_y = fmin_ignore_nan(b.min_y, it->y);
    b.max_x = fmax_ignore_nan(b.max_x, it->x);
    b.max_y = fmax_ignore_nan(b.max_y, it->y);
  }
  return b;
}

// Orders by x then y (total order), or by y then x: a strict order on the
// vertex set, whose points are distinct.
bool item_less(const SnapVertexTree::Item& a, const SnapVertexTree::Item& b, bool by_x) {
  const double a1 = by_x ? a.x : a.y, b1 = by_x ? b.x : b.y;
  if (int c = total_order_compare(a1, b1)) return c < 0;
  return total_order_less(by_x ? a.y : a.x, by_x ? b.y : b.x);
}

}  // namespace

SnapVertexTree::SnapVertexTree(const std::vector<Coord3>& vertices) {
  if (vertices.empty()) return;
  items_.reserve(vertices.size());
  for (std::size_t i = 0; i < vertices.size(); ++i) items_.push_back({vertices[i].x, vertices[i].y, i});
  // The smallest depth at which every leaf holds at most kLeafSize items.
  const std::size_t n = items_.size();
  while (((n - 1) >> depth_) + 1 > kLeafSize) ++depth_;
  child_boxes_.resize((std::size_t{1} << depth_) - 1);
  cells_.resize((std::size_t{2} << depth_) - 1);
  // The vertex set comes sorted by x, then y.
  constexpr double inf = std::numeric_limits<double>::infinity();
  build(0, 0, 0, box_of(items_.data(), items_.data() + n), Box{-inf, -inf, inf, inf}, true);
}

Box SnapVertexTree::build(std::size_t node, std::size_t level, std::size_t position, const Box& region,
                          const Box& cell, bool sorted_by_x) {
  cells_[node] = cell;
  Item* first = items_.data() + first_item(level, position);
  Item* last = items_.data() + first_item(level, position + 1);
  if (level == depth_) {
    const Box b = box_of(first, last);
    set_box(node, b);
    return b;
  }
  // Split at the median along the longer side of the node's region (the
  // parent's region cut at the parent's split; NaN sides compare false: y).
  const bool by_x = region.max_x - region.min_x >= region.max_y - region.min_y;
  Item* middle = items_.data() + first_item(level + 1, 2 * position + 1);
  // Items sorted by x are split by x already, and their halves stay sorted.
  const bool halves_sorted_by_x = sorted_by_x && by_x;
  if (!halves_sorted_by_x) {
    std::nth_element(first, middle, last, [by_x](const Item& a, const Item& c) { return item_less(a, c, by_x); });
  }
  // Items before the middle are not greater than it in x (or y), those
  // from it on not smaller.
  Box left_region = region, right_region = region, left_cell = cell, right_cell = cell;
  if (by_x) {
    left_region.max_x = right_region.min_x = left_cell.max_x = right_cell.min_x = middle->x;
  } else {
    left_region.max_y = right_region.min_y = left_cell.max_y = right_cell.min_y = middle->y;
  }
  const SnapTreeNode n{node, level, position};
  Box left_box{}, right_box{};
  auto left = [&] {
    left_box = build(n.left().node, level + 1, n.left().position, left_region, left_cell, halves_sorted_by_x);
  };
  auto right = [&] {
    right_box = build(n.right().node, level + 1, n.right().position, right_region, right_cell, halves_sorted_by_x);
  };
  if (static_cast<std::size_t>(last - first) > kParallelBuild) {
    tbb::parallel_invoke(left, right);
  } else {
    left();
    right();
  }
  const Box b{fmin_ignore_nan(left_box.min_x, right_box.min_x), fmin_ignore_nan(left_box.min_y, right_box.min_y),
              fmax_ignore_nan(left_box.max_x, right_box.max_x), fmax_ignore_nan(left_box.max_y, right_box.max_y)};
  set_box(node, b);
  return b;
}

SnapTreeNode SnapVertexTree::locate(SnapTreeNode from, const Box& q) const {
  // Strictly inside: a vertex on a split line may lie on either side of it.
  // A comparison with NaN fails, which keeps the node above.
  auto holds = [&](const SnapTreeNode& n) {
    const Box& c = cells_[n.node];
    return q.min_x > c.min_x && q.max_x < c.max_x && q.min_y > c.min_y && q.max_y < c.max_y;
  };
  while (from.node != 0 && !holds(from)) from = from.parent();
  while (!is_leaf(from.level)) {
    if (holds(from.left())) {
      from = from.left();
    } else if (holds(from.right())) {
      from = from.right();
    } else {
      break;
    }
  }
  return from;
}

}  // namespace facetloom
