#include "containment/exact_containment.h"

#include <array>
#include <boost/multiprecision/cpp_int.hpp>
#include <optional>
#include <vector>

#include "utils/orient2d.h"
#include "utils/scaled_integers.h"

namespace facetloom {
namespace {

using boost::multiprecision::cpp_int;

// Even-odd location of p against the closed ring (xs[i], ys[i]), i < n, whose
// last vertex repeats the first. `orient(i, j)` is the exact sign of the
// orientation of vertex i, vertex j and p. Works on doubles and, for rational
// points, on big integers over a common scale.
template <typename T, typename Orient>
PointLocation even_odd_location(const T* xs, const T* ys, std::size_t n, const T& px, const T& py,
                                Orient orient) {
  bool inside = false;
  for (std::size_t j = 1; j < n; ++j) {
    const std::size_t i = j - 1;
    const bool a_above = py < ys[i], b_above = py < ys[j];
    if ((a_above && b_above) || (ys[i] < py && ys[j] < py)) continue;  // py outside the edge's y range
    if (xs[i] < px && xs[j] < px) continue;  // wholly left: neither under p nor met by the ray to +x
    if (px < xs[i] && px < xs[j]) {          // wholly right: not under p, met by the ray when it crosses
      if (a_above != b_above) inside = !inside;
      continue;
    }
    const int s = orient(i, j);
    if (s == 0) {
      // p is on the edge's line, within its y range: on the edge unless the
      // (horizontal) edge lies wholly to its right.
      if (!(px < xs[i] && px < xs[j])) return PointLocation::OnBoundary;
      continue;
    }
    // Half-open rule: the edge counts when exactly one end lies above p. The
    // ray to +x meets an upward edge when p is on its left, a downward one
    // when p is on its right.
    if (a_above != b_above && (b_above ? s > 0 : s < 0)) inside = !inside;
  }
  return inside ? PointLocation::Inside : PointLocation::Outside;
}

// The even-odd rule of the floating test, half-open in y, with p's side of
// each crossed edge decided exactly. An edge wholly to one side of p needs no
// orientation.
bool even_odd_inside(const double* xs, const double* ys, std::size_t n, double px, double py) {
  bool inside = false;
  for (std::size_t j = 1; j < n; ++j) {
    const std::size_t i = j - 1;
    const bool a_above = py < ys[i], b_above = py < ys[j];
    if (a_above == b_above) continue;        // not crossed: both ends above, or both at or below
    if (xs[i] < px && xs[j] < px) continue;  // wholly left: the ray to +x misses it
    if (px < xs[i] && px < xs[j]) {          // wholly right: the ray meets it
      inside = !inside;
      continue;
    }
    const int s = orient2d_sign(xs[i], ys[i], xs[j], ys[j], px, py);
    if (b_above ? s > 0 : s < 0) inside = !inside;  // strictly left of an upward edge, right of a downward one
  }
  return inside;
}

struct Xy {
  double x, y;
};

bool same_point(const Coord3& a, const Coord3& b) { return a.x == b.x && a.y == b.y; }

int orient_sign(const Coord3& a, const Coord3& b, const Coord3& c) {
  return orient2d_sign(a.x, a.y, b.x, b.y, c.x, c.y);
}

// Exact sign of (b - a) x (p - q).
int cross_of_differences_sign(const Coord3& a, const Coord3& b, const Coord3& p, const Coord3& q) {
  const double d = difference_det2(b.x, a.x, p.y, q.y, b.y, a.y, p.x, q.x);
  return (d > 0.0) - (d < 0.0);
}

// A rational point: the mean of `count` ring vertices.
struct MeanPoint {
  std::array<Xy, 3> of{};
  int count = 0;
};

// A point strictly inside a simple ring, exactly. v, the lowest vertex in
// (x, y) order, is convex. With a and b its neighbours, the centroid of the
// triangle (a, v, b) is inside the ring unless another vertex lies in that
// triangle; then the vertex q in it farthest from the line ab makes v-q a
// diagonal of the ring, whose midpoint is inside.
std::optional<MeanPoint> interior_point(const Ring& ring, int sign) {
  const std::size_t m = ring.size() - 1;  // distinct positions of the closed ring
  std::size_t v = 0;
  for (std::size_t i = 1; i < m; ++i) {
    if (ring[i].x < ring[v].x || (ring[i].x == ring[v].x && ring[i].y < ring[v].y)) v = i;
  }
  const Coord3& pv = ring[v];
  std::size_t ia = (v + m - 1) % m, ib = (v + 1) % m;
  while (ia != v && same_point(ring[ia], pv)) ia = (ia + m - 1) % m;
  while (ib != v && same_point(ring[ib], pv)) ib = (ib + 1) % m;
  const Coord3& pa = ring[ia];
  const Coord3& pb = ring[ib];
  if (orient_sign(pa, pv, pb) != sign) return std::nullopt;  // not simple around its lowest vertex

  const Coord3* best = nullptr;
  for (std::size_t j = 0; j < m; ++j) {
    const Coord3& q = ring[j];
    if (same_point(q, pa) || same_point(q, pv) || same_point(q, pb)) continue;
    const bool in_triangle = orient_sign(pa, pv, q) != -sign && orient_sign(pv, pb, q) != -sign &&
                             orient_sign(pb, pa, q) != -sign;
    if (!in_triangle) continue;
    // Farther from ab towards v: (b - a) x (q - best) has the sign opposite
    // to the ring's.
    if (best == nullptr || cross_of_differences_sign(pa, pb, q, *best) == -sign) best = &q;
  }
  MeanPoint out;
  if (best == nullptr) {
    out.of = {Xy{pa.x, pa.y}, Xy{pv.x, pv.y}, Xy{pb.x, pb.y}};
    out.count = 3;
  } else {
    out.of = {Xy{pv.x, pv.y}, Xy{best->x, best->y}, Xy{0.0, 0.0}};
    out.count = 2;
  }
  return out;
}

// Where the mean point lies relative to the ring, exactly: every coordinate
// becomes an integer over one common scale, and the ring is scaled by the
// point's divisor so that the point's coordinates are integers too.
PointLocation locate_mean_exact(const RingSoa& ring, const MeanPoint& p) {
  const std::size_t n = ring.vertex_count;
  std::vector<double> values;
  values.reserve(2 * n + 2 * static_cast<std::size_t>(p.count));
  for (std::size_t i = 0; i < n; ++i) values.push_back(ring.x[i]);
  for (std::size_t i = 0; i < n; ++i) values.push_back(ring.y[i]);
  for (int k = 0; k < p.count; ++k) {
    values.push_back(p.of[k].x);
    values.push_back(p.of[k].y);
  }
  std::vector<cpp_int> w(values.size());
  to_scaled_integers(values.data(), values.size(), w.data());
  for (std::size_t i = 0; i < 2 * n; ++i) w[i] *= p.count;
  cpp_int px = 0, py = 0;
  for (int k = 0; k < p.count; ++k) {
    px += w[2 * n + 2 * static_cast<std::size_t>(k)];
    py += w[2 * n + 2 * static_cast<std::size_t>(k) + 1];
  }
  const cpp_int* xs = w.data();
  const cpp_int* ys = w.data() + n;
  return even_odd_location(xs, ys, n, px, py, [&](std::size_t i, std::size_t j) {
    const cpp_int det = (xs[i] - px) * (ys[j] - py) - (ys[i] - py) * (xs[j] - px);
    return det.sign();
  });
}

}  // namespace

PointLocation locate_point_exact(const RingSoa& ring, const RingEdgeIndex* edges, double x, double y) {
  if (edges != nullptr) {
    // The winding number counts the same crossings with their direction, so
    // its parity is the even-odd answer.
    WindingQuery q{x, y, 0};
    if (winding_point_in_ring(q, edges->data(), edges->size()) == WindingResult::OnBoundary) {
      return PointLocation::OnBoundary;
    }
    return q.winding % 2 != 0 ? PointLocation::Inside : PointLocation::Outside;
  }
  const double* xs = ring.x.data();
  const double* ys = ring.y.data();
  return even_odd_location(xs, ys, ring.vertex_count, x, y, [&](std::size_t i, std::size_t j) {
    return orient2d_sign(xs[i], ys[i], xs[j], ys[j], x, y);
  });
}

bool point_in_ring_exact_unsure(const RingSoa& ring, double x, double y) {
  return even_odd_inside(ring.x.data(), ring.y.data(), ring.vertex_count, x, y);
}

bool ring_lies_inside(const Ring& inner, int inner_sign, const RingSoa& outer, const RingEdgeIndex* outer_edges) {
  // In a noded arrangement the rings do not cross, so any vertex of `inner`
  // off `outer`'s boundary lies on the same side as all of `inner`.
  for (std::size_t i = 0; i + 1 < inner.size(); ++i) {
    const PointLocation where = locate_point_exact(outer, outer_edges, inner[i].x, inner[i].y);
    if (where != PointLocation::OnBoundary) return where == PointLocation::Inside;
  }
  const std::optional<MeanPoint> p = interior_point(inner, inner_sign);
  return p && locate_mean_exact(outer, *p) == PointLocation::Inside;
}

}  // namespace facetloom
