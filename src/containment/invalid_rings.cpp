#include "containment/invalid_rings.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <boost/geometry.hpp>

#include "containment/ring_measures.h"
#include "utils/orient2d.h"
#include "utils/ring_area.h"
#include "utils/total_order.h"

namespace facetloom {
namespace {

bool has_non_finite_xy(const Ring& ring) {
  for (const Coord3& c : ring) {
    if (!std::isfinite(c.x) || !std::isfinite(c.y)) return true;
  }
  return false;
}

// The polygon type is counter-clockwise; a ring traversed the other way is
// reversed so that relate reads its interior on the correct side. The
// direction is the exact orientation, so a ring whose area overflows is
// still turned the right way.
XyPolygon oriented_polygon(const OutputPolygon& record) {
  XyPolygon polygon = to_xy_polygon(record);
  if (ring_orientation(record.exterior) < 0) std::reverse(polygon.outer().begin(), polygon.outer().end());
  for (std::size_t k = 0; k < record.holes.size(); ++k) {
    auto& inner = polygon.inners()[k];
    if (ring_orientation(record.holes[k]) > 0) std::reverse(inner.begin(), inner.end());
  }
  return polygon;
}

struct FiniteRing {
  OutputPolygon record;
  double box_area = 0.0;
};

}  // namespace

bool has_interior(const XyPolygon& polygon) {
  const auto& ring = polygon.outer();
  if (ring.empty()) return false;
  const XyPoint& a = ring.front();
  std::size_t j = 1;
  while (j < ring.size() && ring[j].x() == a.x() && ring[j].y() == a.y()) ++j;
  if (j == ring.size()) return false;
  const XyPoint& b = ring[j];
  for (std::size_t k = j + 1; k < ring.size(); ++k) {
    if (orient2d(a.x(), a.y(), b.x(), b.y(), ring[k].x(), ring[k].y()) != 0.0) return true;
  }
  return false;
}

namespace {

// relate alone, for polygons already known to have an interior.
bool relate_contains(const XyPolygon& p, const XyPolygon& q) {
  try {
    const auto matrix = boost::geometry::relation(p, q);
    const std::string m = matrix.str();
    // Rows: interior, boundary, exterior of p; columns likewise of q.
    return m.size() == 9 && m[0] != 'F' && m[6] == 'F' && m[7] == 'F';
  } catch (...) {
    return false;
  }
}

// A polygon with its interior flag, computed once.
struct RelatePolygon {
  XyPolygon polygon;
  bool interior = false;
};

RelatePolygon relate_polygon(const OutputPolygon& record) {
  RelatePolygon r{oriented_polygon(record), false};
  r.interior = has_interior(r.polygon);
  return r;
}

bool contains(const RelatePolygon& p, const RelatePolygon& q) {
  return p.interior && q.interior && relate_contains(p.polygon, q.polygon);
}

}  // namespace

bool polygon_contains(const XyPolygon& p, const XyPolygon& q) {
  return has_interior(p) && has_interior(q) && relate_contains(p, q);
}

std::vector<Ring> filter_invalid_rings(std::vector<OutputPolygon> invalid,
                                       const std::vector<OutputPolygon>& shells) {
  std::vector<Ring> result;
  if (invalid.empty()) return result;

  std::vector<RelatePolygon> shell_polygons;
  shell_polygons.reserve(shells.size());
  for (const OutputPolygon& shell : shells) shell_polygons.push_back(relate_polygon(shell));

  std::vector<FiniteRing> finite;
  std::vector<Ring> non_finite;
  for (OutputPolygon& ring : invalid) {
    if (has_non_finite_xy(ring.exterior)) {
      non_finite.push_back(std::move(ring.exterior));
      continue;
    }
    FiniteRing f;
    if (!ring.exterior.empty()) {
      const RingBox box = ring_box(ring.exterior);
      f.box_area = (box.max_x - box.min_x) * (box.max_y - box.min_y);
    }
    f.record = std::move(ring);
    finite.push_back(std::move(f));
  }
  std::sort(finite.begin(), finite.end(), [](const FiniteRing& a, const FiniteRing& b) {
    return total_order_less(a.box_area, b.box_area);
  });

  std::vector<RelatePolygon> kept_polygons;
  result.reserve(finite.size() + non_finite.size());
  for (FiniteRing& f : finite) {
    RelatePolygon polygon = relate_polygon(f.record);
    bool dropped = false;
    // A ring without interior contains nothing: no relate call at all.
    for (std::size_t k = 0; polygon.interior && !dropped && k < kept_polygons.size(); ++k) {
      dropped = contains(polygon, kept_polygons[k]);
    }
    for (std::size_t s = 0; polygon.interior && !dropped && s < shell_polygons.size(); ++s) {
      dropped = contains(polygon, shell_polygons[s]);
    }
    if (dropped) continue;
    kept_polygons.push_back(std::move(polygon));
    result.push_back(std::move(f.record.exterior));
  }
  for (Ring& ring : non_finite) result.push_back(std::move(ring));
  return result;
}

}  // namespace facetloom
