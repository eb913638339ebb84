#include "noding/pre_snap_vertices.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "utils/total_order.h"

namespace facetloom {

namespace {

bool vertex_xyz_less(const Coord3& a, const Coord3& b) {
  if (int c = total_order_compare(a.x, b.x)) return c < 0;
  if (int c = total_order_compare(a.y, b.y)) return c < 0;
  return total_order_less(a.z, b.z);
}

// Running minimum of (squared distance, x, y) under the total order; the
// first of several candidates equal in all three is kept.
struct NearestCandidate {
  const Coord3* best = nullptr;
  double best_d2 = 0.0;

  void offer(const Coord3& point, const Coord3& v, double tol_squared) {
    const double ex = v.x - point.x, ey = v.y - point.y;
    const double d2 = ex * ex + ey * ey;
    if (!(0.0 < d2 && d2 <= tol_squared)) return;
    if (best != nullptr) {
      if (int c = total_order_compare(d2, best_d2)) {
        if (c > 0) return;
      } else if (int cx = total_order_compare(v.x, best->x)) {
        if (cx > 0) return;
      } else if (total_order_compare(v.y, best->y) >= 0) {
        return;
      }
    }
    best = &v;
    best_d2 = d2;
  }

  Coord3 result(const Coord3& point) const { return best ? *best : point; }
};

}  // namespace

std::vector<Coord3> build_snap_vertex_set(const std::vector<Segment>& segments) {
  std::vector<Coord3> vertices;
  vertices.reserve(segments.size() * 2);
  for (const Segment& s : segments) {
    vertices.push_back({s.x0, s.y0, s.z0});
    vertices.push_back({s.x1, s.y1, s.z1});
  }
  std::sort(vertices.begin(), vertices.end(), vertex_xyz_less);
  // Equal positions are adjacent and the smallest z comes first.
  auto last = std::unique(vertices.begin(), vertices.end(),
                          [](const Coord3& kept, const Coord3& v) { return v.x == kept.x && v.y == kept.y; });
  vertices.erase(last, vertices.end());
  return vertices;
}

SnapVertexTree::SnapVertexTree(const std::vector<Coord3>& vertices) {
  std::vector<Entry> entries;
  entries.reserve(vertices.size());
  for (std::size_t i = 0; i < vertices.size(); ++i) entries.emplace_back(Point(vertices[i].x, vertices[i].y), i);
  // Construction from a range bulk-loads the tree.
  tree_ = decltype(tree_)(entries.begin(), entries.end());
}

std::vector<std::size_t> SnapVertexTree::query(double min_x, double min_y, double max_x, double max_y) const {
  namespace bg = boost::geometry;
  namespace bgi = boost::geometry::index;
  std::vector<Entry> found;
  tree_.query(bgi::intersects(bg::model::box<Point>(Point(min_x, min_y), Point(max_x, max_y))),
              std::back_inserter(found));
  std::vector<std::size_t> positions;
  positions.reserve(found.size());
  for (const Entry& e : found) positions.push_back(e.second);
  return positions;
}

SnapVertexMatch nearest_snap_vertex(const Coord3& point, const std::vector<Coord3>& vertices,
                                    const SnapVertexTree& tree, double tol) {
  const double tol_squared = tol * tol;
  if (!std::isfinite(point.x) || !std::isfinite(point.y) || !std::isfinite(tol)) {
    const Coord3 c = nearest_snap_vertex_linear(point, vertices, tol_squared);
    return {c.x, c.y, c.z, vertices.size()};
  }
  const std::vector<std::size_t> found =
      tree.query(point.x - tol, point.y - tol, point.x + tol, point.y + tol);
  NearestCandidate nearest;
  for (std::size_t i : found) nearest.offer(point, vertices[i], tol_squared);
  const Coord3 c = nearest.result(point);
  return {c.x, c.y, c.z, found.size()};
}

Coord3 nearest_snap_vertex_linear(const Coord3& point, const std::vector<Coord3>& vertices,
                                  double tol_squared) {
  NearestCandidate nearest;
  for (const Coord3& v : vertices) nearest.offer(point, v, tol_squared);
  return nearest.result(point);
}

PreSnapParameterOrder::PreSnapParameterOrder(double dx, double dy)
    : mostly_horizontal(std::fabs(dx) >= std::fabs(dy)) {}

bool PreSnapParameterOrder::operator()(const PreSnapSplitPoint& a, const PreSnapSplitPoint& b) const {
  if (int c = total_order_compare(a.t, b.t)) return c < 0;
  if (mostly_horizontal) {
    if (int c = total_order_compare(a.y, b.y)) return c > 0;
    return total_order_less(a.x, b.x);
  }
  if (int c = total_order_compare(a.x, b.x)) return c > 0;
  return total_order_less(a.y, b.y);
}

}  // namespace facetloom
