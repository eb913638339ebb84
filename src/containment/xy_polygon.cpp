/*
 * Builds the planar library's polygon of an output record: each ring keeps only x and y in stored
 * vertex order, and holes fill slots matching their index.
 */
#include "containment/xy_polygon.h"

namespace facetloom {
namespace {

template <typename XyRing>
void fill_ring(XyRing& out, const Ring& ring) {
  out.reserve(ring.size() + 1);
  for (const Coord3& c : ring) out.emplace_back(c.x, c.y);
  if (ring.size() >= 2) {
    const Coord3& first = ring.front();
    const Coord3& last = ring.back();
    // Closure compares x and y only, so a ring whose ends differ just in z already counts as
    // closed.
    if (!(first.x == last.x && first.y == last.y)) out.emplace_back(first.x, first.y);
  }
}

}  // namespace

XyPolygon to_xy_polygon(const OutputPolygon& record) {
  XyPolygon polygon;
  fill_ring(polygon.outer(), record.exterior);
  polygon.inners().resize(record.holes.size());
  for (std::size_t k = 0; k < record.holes.size(); ++k) fill_ring(polygon.inners()[k], record.holes[k]);
  return polygon;
}

}  // namespace facetloom
