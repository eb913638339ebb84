// Pre-snap: closes near-misses before the real noding. Every input endpoint
// with another vertex of the line work within the tolerance moves onto the
// nearest one, and every input segment is split at each vertex within the
// tolerance of it. The vertices are the endpoints of a floating-precision
// noding of the input, so crossings count as vertices too.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "noding/noders.h"
#include "noding/pre_snap_vertices.h"
#include "noding/segment_kernel.h"
#include "utils/float_text.h"

namespace facetloom {

namespace {

// The runaway bound on the crossings found by the noding of pre-snapped
// segments: per segment handed to that noder, plus a floor so that small
// inputs never reach it. Ordinary line work leaves at most about 0.25 new
// crossings per segment after a pre-snap; zig-zags through clusters of
// vertices within the tolerance give tens.
constexpr std::uint64_t kRunawayCrossingsPerSegment = 4;
constexpr std::uint64_t kRunawayCrossingFloor = 1000;

// The positions of the vertices a snapped segment s -> e may be split at:
// those in its box grown by tol, or all of them when the box is not finite.
std::vector<std::size_t> split_candidates(const std::vector<Coord3>& vertices, const SnapVertexTree& tree,
                                          const SnapVertexMatch& s, const SnapVertexMatch& e, double tol) {
  if (!std::isfinite(s.x) || !std::isfinite(s.y) || !std::isfinite(e.x) || !std::isfinite(e.y) ||
      std::isinf(tol)) {
    std::vector<std::size_t> all(vertices.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    return all;
  }
  return tree.query(fmin_ignore_nan(s.x, e.x) - tol, fmin_ignore_nan(s.y, e.y) - tol,
                    fmax_ignore_nan(s.x, e.x) + tol, fmax_ignore_nan(s.y, e.y) + tol);
}

}  // namespace

std::uint64_t pre_snap_crossing_limit(std::size_t segment_count) {
  return kRunawayCrossingsPerSegment * static_cast<std::uint64_t>(segment_count) + kRunawayCrossingFloor;
}

PolygonizeError pre_snap_runaway_error(double tolerance, std::uint64_t limit, std::size_t segment_count) {
  return PolygonizeError::topology_failure(
      "pre_snap_tolerance " + float_to_plain_text(tolerance) +
      " is too large for this line work: the pre-snapped segments cross each other more than " +
      std::to_string(limit) + " times (" + std::to_string(segment_count) +
      " segments); use a tolerance well below the spacing of the line work's vertices");
}

Expected<std::pair<std::vector<Segment>, std::uint64_t>> pre_snap_segments(std::vector<Segment> segments,
                                                                           double tolerance, ZPolicy z_policy) {
  // The vertices of the line work, from a throw-away floating-precision run.
  NoderConfig vertex_config;
  vertex_config.grid_size = 0.0;
  vertex_config.max_rounds = 10;
  vertex_config.strategy = CandidateStrategy::Auto;
  vertex_config.z_policy = ZPolicy::InterpolateAlongEdge;
  vertex_config.rounding = SnapStrategy::Grid;
  Expected<std::vector<Segment>> noded = node_iteratively(vertex_config, segments, nullptr, nullptr);
  if (!noded) return std::move(noded).error();
  const std::vector<Coord3> vertices = build_snap_vertex_set(noded.value());
  const SnapVertexTree tree(vertices);

  const double tol = tolerance;
  const double tol_squared = tol * tol;
  std::uint64_t examined = 0;
  std::vector<Segment> out;
  out.reserve(segments.size());
  std::vector<PreSnapSplitPoint> points;

  for (const Segment& input : segments) {
    const SnapVertexMatch s = nearest_snap_vertex({input.x0, input.y0, input.z0}, vertices, tree, tol);
    const SnapVertexMatch e = nearest_snap_vertex({input.x1, input.y1, input.z1}, vertices, tree, tol);
    examined += s.examined + e.examined;

    // New vertices take z along the unsnapped input segment.
    const double z_s = z_on_segment(input, s.x, s.y, z_policy);
    const double z_e = z_on_segment(input, e.x, e.y, z_policy);

    const double dx = e.x - s.x, dy = e.y - s.y;
    if (dx * dx + dy * dy == 0.0) continue;  // both ends snapped together
    const double len2 = dx * dx + dy * dy;

    points.clear();
    points.push_back({0.0, s.x, s.y, z_s});
    points.push_back({1.0, e.x, e.y, z_e});
    const std::vector<std::size_t> candidates = split_candidates(vertices, tree, s, e, tol);
    examined += candidates.size();
    for (std::size_t index : candidates) {
      const Coord3& v = vertices[index];
      const double t = ((v.x - s.x) * dx + (v.y - s.y) * dy) / len2;
      if (!(t >= 0.0 && t <= 1.0)) continue;
      const double ox = v.x - (s.x + t * dx), oy = v.y - (s.y + t * dy);
      if (!(ox * ox + oy * oy <= tol_squared)) continue;
      points.push_back({t, v.x, v.y, z_on_segment(input, v.x, v.y, z_policy)});
    }

    std::sort(points.begin(), points.end(), PreSnapParameterOrder(dx, dy));
    std::size_t kept = 1;
    for (std::size_t k = 1; k < points.size(); ++k) {
      if (points[k].x == points[kept - 1].x && points[k].y == points[kept - 1].y) continue;
      points[kept++] = points[k];
    }
    for (std::size_t k = 0; k + 1 < kept; ++k) {
      const PreSnapSplitPoint& p = points[k];
      const PreSnapSplitPoint& q = points[k + 1];
      if (p.x == q.x && p.y == q.y) continue;
      out.push_back(Segment{p.x, p.y, p.z, q.x, q.y, q.z, input.line_id});
    }
  }
  return std::pair{std::move(out), examined};
}

}  // namespace facetloom
