#include "noding/pre_snap_vertices.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <tbb/parallel_sort.h>

#include "utils/total_order.h"

namespace facetloom {

namespace {

bool vertex_xyz_less(const Coord3& a, const Coord3& b) {
  if (int c = total_order_compare(a.x, b.x)) return c < 0;
  if (int c = total_order_compare(a.y, b.y)) return c < 0;
  return total_order_less(a.z, b.z);
}

bool vertex_xy_less(const Coord3& a, const Coord3& b) {
  if (int c = total_order_compare(a.x, b.x)) return c < 0;
  return total_order_less(a.y, b.y);
}

// Sorts by vertex_xyz_less. Points already sorted by x and y only need each
// run of equal x and y put in order of z. Elements equal under the order are
// identical, so the unstable sorts give one result.
void sort_vertices(std::vector<Coord3>& points) {
  if (!std::is_sorted(points.begin(), points.end(), vertex_xy_less)) {
    tbb::parallel_sort(points.begin(), points.end(), vertex_xyz_less);
    return;
  }
  for (auto run = points.begin(); run != points.end();) {
    auto end = std::find_if(run + 1, points.end(), [&](const Coord3& p) { return vertex_xy_less(*run, p); });
    if (end - run > 1) std::sort(run, end, vertex_xyz_less);
    run = end;
  }
}

// Running minimum of (squared distance, x, y) under the total order; the
// first of several candidates equal in all three is kept.
struct NearestCandidate {
  std::size_t best_index = kNoSnapVertex;
  double best_x = 0.0, best_y = 0.0, best_d2 = 0.0;

  bool found() const { return best_index != kNoSnapVertex; }

  void offer(const Coord3& point, double vx, double vy, std::size_t index, double tol_squared) {
    const double ex = vx - point.x, ey = vy - point.y;
    const double d2 = ex * ex + ey * ey;
    if (!(0.0 < d2 && d2 <= tol_squared)) return;
    if (found()) {
      if (int c = total_order_compare(d2, best_d2)) {
        if (c > 0) return;
      } else if (int cx = total_order_compare(vx, best_x)) {
        if (cx > 0) return;
      } else if (total_order_compare(vy, best_y) >= 0) {
        return;
      }
    }
    best_index = index;
    best_x = vx;
    best_y = vy;
    best_d2 = d2;
  }

  SnapVertexMatch result(const Coord3& point, const std::vector<Coord3>& vertices, std::uint64_t examined) const {
    const Coord3 c = found() ? vertices[best_index] : point;
    return {c.x, c.y, c.z, best_index, examined};
  }
};

// The choice of nearest_snap_vertex by a scan of the whole set, in set order.
SnapVertexMatch scan_for_nearest(const Coord3& point, const std::vector<Coord3>& vertices, double tol_squared) {
  NearestCandidate nearest;
  for (std::size_t i = 0; i < vertices.size(); ++i) {
    nearest.offer(point, vertices[i].x, vertices[i].y, i, tol_squared);
  }
  return nearest.result(point, vertices, vertices.size());
}

// The squared distance from p to the nearest point of box b, rounded so that
// it never exceeds the rounded squared distance from p to a vertex in b:
// every step is a monotone rounding of a value no larger than the vertex's.
double squared_distance_to_box(double px, double py, const Box& b) {
  const double gx = px < b.min_x ? b.min_x - px : (px > b.max_x ? px - b.max_x : 0.0);
  const double gy = py < b.min_y ? b.min_y - py : (py > b.max_y ? py - b.max_y : 0.0);
  return gx * gx + gy * gy;
}

// The nearest search over the tree (see nearest_snap_vertex).
struct NearestDescent {
  const SnapVertexTree& tree;
  const Coord3& point;
  Box query;
  double tol_squared;
  NearestCandidate nearest;
  std::uint64_t examined = 0;

  // The bound a node must beat: no vertex farther than it can be taken.
  double bound() const { return nearest.found() ? nearest.best_d2 : tol_squared; }

  void scan_leaf(const SnapTreeNode& n) {
    for (const auto* it = tree.items_begin(n.level, n.position); it != tree.items_end(n.level, n.position); ++it) {
      if (it->x >= query.min_x && it->x <= query.max_x && it->y >= query.min_y && it->y <= query.max_y) {
        ++examined;
        nearest.offer(point, it->x, it->y, it->index, tol_squared);
      }
    }
  }

  // Depth first, nearer child first; a node is skipped when its box misses
  // the query box or lies farther than the bound at the time it is reached.
  void run(const SnapTreeNode& start) {
    if (!boxes_overlap(tree.box(start.node), query)) return;
    struct Pending {
      SnapTreeNode node;
      double d2;
    };
    Pending stack[64];  // one entry per level at most: the depth is below 64
    std::size_t top = 0;
    stack[top++] = {start, squared_distance_to_box(point.x, point.y, tree.box(start.node))};
    while (top > 0) {
      const Pending p = stack[--top];
      if (p.d2 > bound()) continue;
      SnapTreeNode n = p.node;
      while (!tree.is_leaf(n.level)) {
        SnapTreeNode near = n.left(), far = n.right();
        bool near_meets = boxes_overlap(tree.box(near.node), query);
        bool far_meets = boxes_overlap(tree.box(far.node), query);
        if (!near_meets && !far_meets) break;
        double near_d2 = near_meets ? squared_distance_to_box(point.x, point.y, tree.box(near.node)) : 0.0;
        double far_d2 = far_meets ? squared_distance_to_box(point.x, point.y, tree.box(far.node)) : 0.0;
        if (!near_meets || (far_meets && far_d2 < near_d2)) {
          std::swap(near, far);
          std::swap(near_d2, far_d2);
          std::swap(near_meets, far_meets);
        }
        if (far_meets) stack[top++] = {far, far_d2};
        if (near_d2 > bound()) break;
        n = near;
      }
      if (tree.is_leaf(n.level)) scan_leaf(n);
    }
  }
};

}  // namespace

std::vector<Coord3> build_snap_vertex_set(const std::vector<Segment>& segments) {
  // The starts and the ends sorted apart, then merged: the starts of a
  // noder's output arrive sorted by x and y already.
  std::vector<Coord3> starts, ends;
  starts.reserve(segments.size());
  ends.reserve(segments.size());
  for (const Segment& s : segments) {
    starts.push_back({s.x0, s.y0, s.z0});
    ends.push_back({s.x1, s.y1, s.z1});
  }
  sort_vertices(starts);
  sort_vertices(ends);
  std::vector<Coord3> vertices(segments.size() * 2);
  std::merge(starts.begin(), starts.end(), ends.begin(), ends.end(), vertices.begin(), vertex_xyz_less);
  // Equal positions are adjacent and the smallest z comes first.
  auto last = std::unique(vertices.begin(), vertices.end(),
                          [](const Coord3& kept, const Coord3& v) { return v.x == kept.x && v.y == kept.y; });
  vertices.erase(last, vertices.end());
  return vertices;
}

SnapVertexMatch nearest_snap_vertex(const Coord3& point, const std::vector<Coord3>& vertices,
                                    const SnapVertexTree& tree, double tol, SnapTreeNode* finger) {
  const double tol_squared = tol * tol;
  if (!std::isfinite(point.x) || !std::isfinite(point.y) || !std::isfinite(tol)) {
    return scan_for_nearest(point, vertices, tol_squared);
  }
  NearestDescent descent{tree, point, Box{point.x - tol, point.y - tol, point.x + tol, point.y + tol},
                         tol_squared, {}, 0};
  if (tree.empty()) return descent.nearest.result(point, vertices, 0);
  SnapTreeNode start = kSnapTreeRoot;
  if (finger != nullptr) start = *finger = tree.locate(*finger, descent.query);
  descent.run(start);
  return descent.nearest.result(point, vertices, descent.examined);
}

Coord3 nearest_snap_vertex_linear(const Coord3& point, const std::vector<Coord3>& vertices,
                                  double tol_squared) {
  const SnapVertexMatch m = scan_for_nearest(point, vertices, tol_squared);
  return {m.x, m.y, m.z};
}

}  // namespace facetloom
