#include "containment/prepared_ring.h"

#include <cmath>
#include <limits>

#include "containment/exact_containment.h"
#include "utils/ring_area.h"
#include "utils/simd.h"

namespace facetloom {

PreparedRing::PreparedRing(PreparedRing&& other) noexcept
    : valid(other.valid),
      bbox_min_x(other.bbox_min_x),
      bbox_min_y(other.bbox_min_y),
      bbox_max_x(other.bbox_max_x),
      bbox_max_y(other.bbox_max_y),
      signed_area(other.signed_area),
      bbox_diagonal(other.bbox_diagonal),
      probe_point(std::move(other.probe_point)),
      query_count(other.query_count.load(std::memory_order_relaxed)),
      edge_index(std::move(other.edge_index)),
      graph_keys(std::move(other.graph_keys)) {}

PreparedRing& PreparedRing::operator=(PreparedRing&& other) noexcept {
  valid = other.valid;
  bbox_min_x = other.bbox_min_x;
  bbox_min_y = other.bbox_min_y;
  bbox_max_x = other.bbox_max_x;
  bbox_max_y = other.bbox_max_y;
  signed_area = other.signed_area;
  bbox_diagonal = other.bbox_diagonal;
  probe_point = std::move(other.probe_point);
  query_count.store(other.query_count.load(std::memory_order_relaxed), std::memory_order_relaxed);
  edge_index = std::move(other.edge_index);
  graph_keys = std::move(other.graph_keys);
  return *this;
}

PreparedRing summarize_ring(const Ring& coords, std::optional<RingGraphKeys> graph_keys) {
  PreparedRing r;
  r.graph_keys = std::move(graph_keys);
  const std::size_t n = coords.size();
  if (n == 0) return r;
  r.valid = true;
  double min_x = coords[0].x, min_y = coords[0].y, max_x = coords[0].x, max_y = coords[0].y;
  for (std::size_t i = 1; i < n; ++i) {
    const double x = coords[i].x, y = coords[i].y;
    // A NaN never replaces a bound.
    if (x < min_x) min_x = x;
    if (x > max_x) max_x = x;
    if (y < min_y) min_y = y;
    if (y > max_y) max_y = y;
  }
  r.bbox_min_x = min_x;
  r.bbox_min_y = min_y;
  r.bbox_max_x = max_x;
  r.bbox_max_y = max_y;
  const double dx = max_x - min_x, dy = max_y - min_y;
  r.bbox_diagonal = std::sqrt(dx * dx + dy * dy);
  r.signed_area = n < 3 ? 0.0 : signed_ring_area(coords);
  return r;
}

namespace {

double sign_of(double v) { return v > 0.0 ? 1.0 : (v < 0.0 ? -1.0 : 0.0); }

// cur +/- step*u, moved one ulp in direction g when the step vanished in rounding.
double nudged(double cur, double moved, double u, double g) {
  if (u == 0.0 || moved != cur) return moved;
  if (g > 0.0) return std::nextafter(cur, std::numeric_limits<double>::infinity());
  if (g < 0.0) return std::nextafter(cur, -std::numeric_limits<double>::infinity());
  return moved;
}

// Whether a candidate lies strictly inside the ring, exactly. The floating
// test can put a point beside a thin ring inside it; such a point, taken as
// the ring's probe, would place the ring wherever its neighbour lies. So what
// it finds inside is located exactly. What it finds outside is passed over
// at its cost alone, as the many candidates of a ring thinner than the step
// are (and those that left the finite range with a huge step).
bool strictly_inside(const RingSoa& soa, const XyCoord& c) {
  return point_in_ring_soa(soa, c.x, c.y) && locate_point_exact(soa, nullptr, c.x, c.y) == PointLocation::Inside;
}

}  // namespace

ProbePoint interior_probe_point(const OutputPolygon& ring, const PreparedRing& prepared, const RingSoa& soa) {
  const Ring& p = ring.exterior;
  const std::size_t n = p.size();
  const double area = prepared.signed_area;
  if (n < 4 || area == 0.0 || !std::isfinite(area)) return ProbePoint{};
  const double step = prepared.bbox_diagonal * 1e-9;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const Coord3& prev = i == 0 ? p[n - 2] : p[i - 1];
    const Coord3& next = i == n - 2 ? p[0] : p[i + 1];
    const Coord3& cur = p[i];
    const double ax = cur.x - prev.x, ay = cur.y - prev.y;
    const double bx = next.x - cur.x, by = next.y - cur.y;
    const double a2 = ax * ax + ay * ay, b2 = bx * bx + by * by;
    if (a2 == 0.0 || b2 == 0.0) continue;
    const double cross = ax * by - ay * bx;
    const bool convex = area > 0.0 ? cross > 0.0 : cross < 0.0;
    if (!convex) continue;
    const double la = std::sqrt(a2), lb = std::sqrt(b2);
    const double dx = (prev.x - cur.x) / la + bx / lb;
    const double dy = (prev.y - cur.y) / la + by / lb;
    const double d2 = dx * dx + dy * dy;
    if (d2 == 0.0) continue;
    const double ld = std::sqrt(d2);
    const double ux = dx / ld, uy = dy / ld;
    const double sx = sign_of(ux), sy = sign_of(uy);
    const XyCoord first{nudged(cur.x, cur.x + step * ux, ux, sx),
                        nudged(cur.y, cur.y + step * uy, uy, sy)};
    if (strictly_inside(soa, first)) return ProbePoint{ProbePoint::Kind::Point, first};
    const XyCoord second{nudged(cur.x, cur.x - step * ux, ux, -sx),
                         nudged(cur.y, cur.y - step * uy, uy, -sy)};
    if (strictly_inside(soa, second)) return ProbePoint{ProbePoint::Kind::Point, second};
  }
  // No double near a vertex fell inside: the ring is thinner than the step,
  // and possibly no double lies strictly inside it at all. A point on the ring
  // (such as its first coordinate) cannot stand in for it, since that may be
  // where it touches its container; the ring itself is tested instead.
  return ProbePoint{ProbePoint::Kind::Ring, {}};
}

const ProbePoint& probe_point_of(const OutputPolygon& ring, PreparedRing& prepared, const RingSoa& soa) {
  return prepared.probe_point.get_or_init([&] { return interior_probe_point(ring, prepared, soa); });
}

}  // namespace facetloom
