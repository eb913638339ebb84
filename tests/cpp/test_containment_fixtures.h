// Hand-built rings for the containment and output tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/result.h"
#include "graph/rings.h"
#include "utils/ring_area.h"

namespace facetloom::testing {

// A closed ring through the given (x, y) points; the first point is repeated.
inline Ring closed_ring(const std::vector<std::pair<double, double>>& pts, double z = 0.0) {
  Ring r;
  for (const auto& [x, y] : pts) r.push_back(Coord3{x, y, z});
  if (!pts.empty()) r.push_back(r.front());
  return r;
}

// Axis-aligned square, counter-clockwise (a shell) or clockwise (a hole).
inline Ring square(double x0, double y0, double side, bool ccw = true) {
  if (ccw) return closed_ring({{x0, y0}, {x0 + side, y0}, {x0 + side, y0 + side}, {x0, y0 + side}});
  return closed_ring({{x0, y0}, {x0, y0 + side}, {x0 + side, y0 + side}, {x0 + side, y0}});
}

// A regular polygon of `vertices` distinct points (vertices + 1 coordinates).
inline Ring regular_polygon(double cx, double cy, double radius, int vertices, bool ccw = true) {
  std::vector<std::pair<double, double>> pts;
  for (int i = 0; i < vertices; ++i) {
    const double a = 2.0 * M_PI * (ccw ? i : -i) / vertices;
    pts.emplace_back(cx + radius * std::cos(a), cy + radius * std::sin(a));
  }
  return closed_ring(pts);
}

// A candidate record as ring classification makes it: the ring in `exterior`,
// one line id per edge.
inline RingCandidate candidate(Ring ring, std::uint32_t line_id = 1,
                               std::optional<RingGraphKeys> keys = std::nullopt) {
  RingCandidate c;
  const std::size_t edges = ring.empty() ? 0 : ring.size() - 1;
  c.polygon.exterior = std::move(ring);
  c.polygon.exterior_line_ids.assign(edges, line_id);
  c.graph_keys = std::move(keys);
  return c;
}

inline RingGraphKeys graph_keys(std::vector<std::pair<std::uint64_t, std::uint64_t>> edges,
                                std::vector<std::uint64_t> vertices) {
  RingGraphKeys k;
  k.edge_keys = std::make_shared<const std::vector<std::pair<std::uint64_t, std::uint64_t>>>(std::move(edges));
  k.vertex_ids = std::make_shared<const std::vector<std::uint64_t>>(std::move(vertices));
  return k;
}

// Sorts hand-made rings into shells, holes and invalid rings by signed area,
// as ring classification does.
inline ClassifiedRings classified(std::vector<RingCandidate> rings) {
  ClassifiedRings out;
  for (RingCandidate& c : rings) {
    const double a = signed_ring_area(c.polygon.exterior);
    if (a > 0.0 && std::isfinite(a)) {
      out.shells.push_back(std::move(c));
    } else if (a < 0.0 && std::isfinite(a)) {
      out.holes.push_back(std::move(c));
    } else {
      out.invalid.push_back(std::move(c.polygon));
    }
  }
  return out;
}

// A closed square seen from both sides, as tracing a lone square gives it: the
// face (counter-clockwise) and the outside of its piece (clockwise).
inline void add_traced_square(std::vector<RingCandidate>& rings, double x0, double y0, double side,
                              std::uint32_t line_id) {
  rings.push_back(candidate(square(x0, y0, side, true), line_id));
  rings.push_back(candidate(square(x0, y0, side, false), line_id));
}

// Whether two polygon lists are equal polygon by polygon, in order: every
// ring bit for bit with its z, every id list, and the provenance.
inline bool same_polygons(const std::vector<OutputPolygon>& a, const std::vector<OutputPolygon>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const OutputPolygon& p = a[i];
    const OutputPolygon& q = b[i];
    if (!(p.exterior == q.exterior && p.holes == q.holes && p.exterior_line_ids == q.exterior_line_ids &&
          p.holes_line_ids == q.holes_line_ids && p.boundary_line_ids == q.boundary_line_ids &&
          p.provenance.has_value() == q.provenance.has_value())) {
      return false;
    }
    if (p.provenance && !(p.provenance->boundary_line_ids == q.provenance->boundary_line_ids &&
                          p.provenance->input_profile_id == q.provenance->input_profile_id)) {
      return false;
    }
  }
  return true;
}

}  // namespace facetloom::testing
