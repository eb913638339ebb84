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
  boxes_.resize((std::size_t{2} << depth_) - 1);
  build(0, 0, 0);
}

void SnapVertexTree::build(std::size_t node, std::size_t level, std::size_t position) {
  Item* first = items_.data() + first_item(level, position);
  Item* last = items_.data() + first_item(level, position + 1);
  const Box b = box_of(first, last);
  boxes_[node] = b;
  if (level == depth_) return;
  // Split at the median along the longer side (NaN sides compare false: y).
  const bool by_x = b.max_x - b.min_x >= b.max_y - b.min_y;
  Item* middle = items_.data() + first_item(level + 1, 2 * position + 1);
  std::nth_element(first, middle, last, [by_x](const Item& a, const Item& c) { return item_less(a, c, by_x); });
  const SnapTreeNode children = SnapTreeNode{node, level, position};
  auto left = [&] { build(children.left().node, level + 1, children.left().position); };
  auto right = [&] { build(children.right().node, level + 1, children.right().position); };
  if (static_cast<std::size_t>(last - first) > kParallelBuild) {
    tbb::parallel_invoke(left, right);
  } else {
    left();
    right();
  }
}

}  // namespace facetloom
