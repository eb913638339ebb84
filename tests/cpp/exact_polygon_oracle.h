// Exact checks of output polygons: whether a point lies strictly inside a
// polygon or on its boundary, and whether two faces of one noded planar graph
// share an interior point. Every decision that is not clear by a wide margin
// is made in rational arithmetic.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <boost/multiprecision/cpp_int.hpp>

#include "core/result.h"
#include "utils/orient2d.h"

namespace facetloom::testing {

// Key of a point: its x and y bits, a zero of either sign taken as +0.0.
using PointKey = std::array<std::uint64_t, 2>;
inline PointKey key_of(double x, double y) {
  return {std::bit_cast<std::uint64_t>(x + 0.0), std::bit_cast<std::uint64_t>(y + 0.0)};
}
using EdgeKey = std::pair<PointKey, PointKey>;  // ends in ascending order
inline EdgeKey undirected(PointKey a, PointKey b) { return a < b ? EdgeKey{a, b} : EdgeKey{b, a}; }

using Exact = boost::multiprecision::cpp_rational;

inline std::vector<const Ring*> rings_of(const OutputPolygon& p) {
  std::vector<const Ring*> out{&p.exterior};
  for (const Ring& h : p.holes) out.push_back(&h);
  return out;
}

// A query point: a vertex, or the midpoint of two vertices, which need not
// be a double. Its rounded value decides every sign that is clear by a wide
// margin; the exact value, made on first need, decides the rest.
class QueryPoint {
 public:
  QueryPoint(const Coord3& a, const Coord3& b) : a_(a), b_(b), x_(0.5 * (a.x + b.x)), y_(0.5 * (a.y + b.y)) {}
  double x() const { return x_; }
  double y() const { return y_; }

  // Sign of y - v.
  int compare_y(double v) const {
    const double d = y_ - v;
    if (std::fabs(d) > 1e-12 * (std::fabs(y_) + std::fabs(v))) return d > 0 ? 1 : -1;
    return sign(exact().second - Exact(v));
  }
  // Sign of the orientation of (s, e, this point).
  int orient(const Coord3& s, const Coord3& e) const {
    const double ux = e.x - s.x, uy = e.y - s.y;
    const double o = ux * (y_ - s.y) - uy * (x_ - s.x);
    const double bound =
        1e-12 * (std::fabs(ux) * (std::fabs(y_ - s.y) + std::fabs(y_)) + std::fabs(uy) * (std::fabs(x_ - s.x) + std::fabs(x_)));
    if (std::fabs(o) > bound) return o > 0 ? 1 : -1;
    const auto& [px, py] = exact();
    const Exact sx(s.x), sy(s.y);
    return sign((Exact(e.x) - sx) * (py - sy) - (Exact(e.y) - sy) * (px - sx));
  }
  // Whether the point lies within the closed box of s and e.
  bool in_box(const Coord3& s, const Coord3& e) const {
    const auto& [px, py] = exact();
    return px >= Exact(std::min(s.x, e.x)) && px <= Exact(std::max(s.x, e.x)) && py >= Exact(std::min(s.y, e.y)) &&
           py <= Exact(std::max(s.y, e.y));
  }

 private:
  static int sign(const Exact& v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }
  const std::pair<Exact, Exact>& exact() const {
    if (!exact_) exact_.emplace((Exact(a_.x) + Exact(b_.x)) / 2, (Exact(a_.y) + Exact(b_.y)) / 2);
    return *exact_;
  }
  Coord3 a_, b_;
  double x_, y_;
  mutable std::optional<std::pair<Exact, Exact>> exact_;
};

// Whether the point lies on an edge of the polygon.
inline bool on_boundary(const OutputPolygon& p, const QueryPoint& q) {
  for (const Ring* ring : rings_of(p)) {
    for (std::size_t k = 0; k + 1 < ring->size(); ++k) {
      if (q.orient((*ring)[k], (*ring)[k + 1]) == 0 && q.in_box((*ring)[k], (*ring)[k + 1])) return true;
    }
  }
  return false;
}

// Whether the point lies strictly inside the polygon: an odd number of its
// ring edges cross the ray to the right of it, and none passes through it.
inline bool strictly_inside(const OutputPolygon& p, const QueryPoint& q) {
  bool inside = false;
  for (const Ring* ring : rings_of(p)) {
    for (std::size_t k = 0; k + 1 < ring->size(); ++k) {
      const Coord3& a = (*ring)[k];
      const Coord3& b = (*ring)[k + 1];
      const int ya = q.compare_y(a.y), yb = q.compare_y(b.y);
      if (ya * yb > 0) continue;  // the edge lies wholly above or below
      const int o = q.orient(a, b);
      if (o == 0 && q.in_box(a, b)) return false;  // on the boundary
      // Crossing rule, half-open in y: a.y <= y < b.y upward, b.y <= y < a.y downward.
      if ((ya >= 0 && yb < 0 && o > 0) || (yb >= 0 && ya < 0 && o < 0)) inside = !inside;
    }
  }
  return inside;
}

// Whether segment a-b crosses an edge of the polygon in a point inside both.
inline bool crosses_any(const Coord3& a, const Coord3& b, const OutputPolygon& p) {
  for (const Ring* ring : rings_of(p)) {
    for (std::size_t k = 0; k + 1 < ring->size(); ++k) {
      const Coord3& c = (*ring)[k];
      const Coord3& d = (*ring)[k + 1];
      if (orient2d_sign(a.x, a.y, b.x, b.y, c.x, c.y) * orient2d_sign(a.x, a.y, b.x, b.y, d.x, d.y) < 0 &&
          orient2d_sign(c.x, c.y, d.x, d.y, a.x, a.y) * orient2d_sign(c.x, c.y, d.x, d.y, b.x, b.y) < 0) {
        return true;
      }
    }
  }
  return false;
}

// Two faces of a noded planar graph share no interior point exactly when no
// edge of either runs through the interior of the other: their edges meet
// only at shared nodes, so an edge that is not also an edge of the other
// polygon lies wholly inside or wholly outside it, and its midpoint tells
// which; a vertex strictly inside the other polygon, and edges that cross,
// are checked as well.
// (Identical polygons would share directed edges, which the graph check rules
// out.) Exact arithmetic, because the floating-point relate of the
// geometry library misjudges nearly collinear shared edges.
inline bool interiors_disjoint(const OutputPolygon& p, const OutputPolygon& q) {
  auto one_way = [](const OutputPolygon& outer, const OutputPolygon& inner) {
    std::set<EdgeKey> outer_edges;
    double min_x = outer.exterior[0].x, max_x = min_x, min_y = outer.exterior[0].y, max_y = min_y;
    for (const Ring* ring : rings_of(outer)) {
      for (std::size_t k = 0; k + 1 < ring->size(); ++k) {
        const Coord3& a = (*ring)[k];
        outer_edges.insert(undirected(key_of(a.x, a.y), key_of((*ring)[k + 1].x, (*ring)[k + 1].y)));
        min_x = std::min(min_x, a.x), max_x = std::max(max_x, a.x);
        min_y = std::min(min_y, a.y), max_y = std::max(max_y, a.y);
      }
    }
    for (const Ring* ring : rings_of(inner)) {
      for (std::size_t k = 0; k + 1 < ring->size(); ++k) {
        const Coord3& a = (*ring)[k];
        const Coord3& b = (*ring)[k + 1];
        if (crosses_any(a, b, outer)) return false;
        auto outside_box = [&](const QueryPoint& q) {
          const double slack = 1e-9 * (1.0 + std::fabs(q.x()) + std::fabs(q.y()));
          return q.x() < min_x - slack || q.x() > max_x + slack || q.y() < min_y - slack || q.y() > max_y + slack;
        };
        const QueryPoint vertex(a, a), middle(a, b);
        if (!outside_box(vertex) && strictly_inside(outer, vertex)) return false;
        if (outer_edges.count(undirected(key_of(a.x, a.y), key_of(b.x, b.y)))) continue;
        if (!outside_box(middle) && strictly_inside(outer, middle)) return false;
      }
    }
    return true;
  };
  return one_way(p, q) && one_way(q, p);
}

// A ring's distinct vertices, read from its smallest vertex in the direction
// that gives the smaller sequence: equal for equal cycles, whatever their
// start or direction.
using Cycle = std::vector<std::pair<double, double>>;

inline Cycle cycle_of(const Ring& r) {
  Cycle c;
  for (const Coord3& p : r) c.emplace_back(p.x, p.y);
  if (c.size() > 1 && c.front() == c.back()) c.pop_back();
  const std::size_t m = c.size();
  const std::size_t s = static_cast<std::size_t>(std::min_element(c.begin(), c.end()) - c.begin());
  Cycle forward, backward;
  for (std::size_t i = 0; i < m; ++i) {
    forward.push_back(c[(s + i) % m]);
    backward.push_back(c[(s + m - i) % m]);
  }
  return std::min(forward, backward);
}

// Whether a polygon whose rings come from one noded planar graph is valid in
// how its holes lie: every hole within the exterior (no vertex or edge
// midpoint of it strictly outside), and no two holes sharing an interior
// point, so that none lies inside another.
inline bool holes_inside_and_apart(const OutputPolygon& p) {
  OutputPolygon outline;
  outline.exterior = p.exterior;
  std::vector<OutputPolygon> holes(p.holes.size());
  for (std::size_t i = 0; i < p.holes.size(); ++i) {
    holes[i].exterior = p.holes[i];
    const Ring& h = p.holes[i];
    for (std::size_t k = 0; k + 1 < h.size(); ++k) {
      for (const QueryPoint& q : {QueryPoint(h[k], h[k]), QueryPoint(h[k], h[k + 1])}) {
        if (!on_boundary(outline, q) && !strictly_inside(outline, q)) return false;
      }
    }
  }
  for (std::size_t i = 0; i < holes.size(); ++i) {
    for (std::size_t j = i + 1; j < holes.size(); ++j) {
      if (!interiors_disjoint(holes[i], holes[j])) return false;
    }
  }
  return true;
}

}  // namespace facetloom::testing
