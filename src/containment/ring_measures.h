// The two measures that output assembly and output order use: ring area and
// bounding box.
#pragma once

#include <cmath>

#include "core/geometry.h"
#include "utils/ring_area.h"
#include "utils/total_order.h"

namespace facetloom {

// |signed area| over every stored vertex; 0 below 3 vertices.
inline double ring_area(const Ring& ring) { return std::fabs(signed_ring_area(ring)); }

struct RingBox {
  double min_x = 0.0, min_y = 0.0, max_x = 0.0, max_y = 0.0;
};

// The first vertex sets all four values; a later one replaces a bound only
// when strictly beyond it, so a NaN after the first vertex changes nothing.
// An empty list has the box (0, 0, 0, 0).
inline RingBox ring_box(const Ring& ring) {
  RingBox b;
  if (ring.empty()) return b;
  b.min_x = b.max_x = ring[0].x;
  b.min_y = b.max_y = ring[0].y;
  for (const Coord3& c : ring) {
    if (c.x < b.min_x) b.min_x = c.x;
    if (c.x > b.max_x) b.max_x = c.x;
    if (c.y < b.min_y) b.min_y = c.y;
    if (c.y > b.max_y) b.max_y = c.y;
  }
  return b;
}

// Vertex order for ring starts and line directions: total order on x, then y, then z.
inline int compare_vertices(const Coord3& a, const Coord3& b) {
  if (int c = total_order_compare(a.x, b.x)) return c;
  if (int c = total_order_compare(a.y, b.y)) return c;
  return total_order_compare(a.z, b.z);
}

}  // namespace facetloom
