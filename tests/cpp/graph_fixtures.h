// Small builders shared by the graph, ring and ingest tests.
#pragma once

#include <utility>
#include <vector>

#include "core/geometry.h"
#include "graph/faces.h"
#include "graph/planar_graph.h"
#include "options/options.h"

namespace facetloom::testing {

struct XY {
  double x, y;
};

inline Segment seg(double x0, double y0, double x1, double y1, std::uint32_t id = 0) {
  return Segment{x0, y0, 0.0, x1, y1, 0.0, id};
}

// The segments of a polyline through `pts`; closed when the last point
// repeats the first.
inline std::vector<Segment> polyline(const std::vector<XY>& pts, std::uint32_t id = 0) {
  std::vector<Segment> out;
  for (std::size_t i = 0; i + 1 < pts.size(); ++i) out.push_back(seg(pts[i].x, pts[i].y, pts[i + 1].x, pts[i + 1].y, id));
  return out;
}

// An axis-aligned closed square with lower-left corner (x, y).
inline std::vector<Segment> square(double x, double y, double size, std::uint32_t id = 0) {
  return polyline({{x, y}, {x + size, y}, {x + size, y + size}, {x, y + size}, {x, y}}, id);
}

inline std::vector<Segment> concat(std::vector<std::vector<Segment>> parts) {
  std::vector<Segment> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The whole graph_build phase over a list of pre-noded segments.
struct GraphRun {
  PlanarGraph graph;
  std::vector<Line> dangles;
  FaceTrace faces;
};

inline GraphRun run_graph(const std::vector<Segment>& segments, const PolygonizerOptions& options = {}) {
  GraphRun run;
  if (!segments.empty()) build_planar_graph(run.graph, segments);
  sort_node_edges(run.graph);
  run.dangles = prune_dangles(run.graph);
  run.faces = trace_faces(run.graph, options);
  return run;
}

// Signed area of a traced ring by the plain shoelace formula; only its sign
// is used by the tests.
inline double shoelace(const Ring& r) {
  double a = 0;
  for (std::size_t i = 0; i + 1 < r.size(); ++i) a += r[i].x * r[i + 1].y - r[i + 1].x * r[i].y;
  return a / 2;
}

inline std::vector<XY> xy_of(const Ring& r) {
  std::vector<XY> out;
  for (const Coord3& c : r) out.push_back({c.x, c.y});
  return out;
}

inline bool operator==(const XY& a, const XY& b) { return a.x == b.x && a.y == b.y; }

}  // namespace facetloom::testing
