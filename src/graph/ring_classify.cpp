// Ring classification: shells (counter-clockwise, positive area), holes
// (clockwise, negative area) and invalid rings (degenerate).
#include <algorithm>
#include <cmath>

#include "graph/faces.h"
#include "utils/ring_area.h"

namespace facetloom {
namespace {

// True when the ring has at least three points that differ pairwise in x or
// in y (ordinary equality, z ignored). Stops at the third such point.
bool has_three_distinct_points(const Ring& coords) {
  Coord3 seen[3];
  int count = 0;
  for (const Coord3& p : coords) {
    bool fresh = true;
    for (int i = 0; i < count; ++i) {
      if (seen[i].x == p.x && seen[i].y == p.y) {
        fresh = false;
        break;
      }
    }
    if (!fresh) continue;
    seen[count++] = p;
    if (count == 3) return true;
  }
  return false;
}

template <typename T>
std::shared_ptr<const std::vector<T>> sorted_unique(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  return std::make_shared<const std::vector<T>>(std::move(values));
}

}  // namespace

void set_boundary_line_ids(OutputPolygon& polygon, std::vector<std::uint32_t> ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  polygon.boundary_line_ids = std::move(ids);
}

ClassifiedRings classify_rings(std::vector<TracedRing> rings, bool node_input) {
  ClassifiedRings out;
  out.shells.reserve(rings.size() / 2);
  out.holes.reserve(rings.size() / 2);
  for (TracedRing& ring : rings) {
    RingCandidate candidate;
    OutputPolygon& polygon = candidate.polygon;
    polygon.exterior = std::move(ring.coords);
    polygon.exterior_line_ids = std::move(ring.edge_line_ids);
    set_boundary_line_ids(polygon, std::move(ring.boundary_line_ids));

    const double area = signed_ring_area(polygon.exterior);
    const bool valid = has_three_distinct_points(polygon.exterior) && std::isfinite(area) && area != 0.0;
    if (!valid) {
      out.invalid.push_back(std::move(polygon));
      continue;
    }
    if (node_input) {
      candidate.graph_keys = RingGraphKeys{sorted_unique(std::move(ring.edge_keys)),
                                           sorted_unique(std::move(ring.node_ids))};
    }
    (area > 0.0 ? out.shells : out.holes).push_back(std::move(candidate));
  }
  rings = {};
  return out;
}

}  // namespace facetloom
