#include "polygonizer/ingest.h"

#include "graph/planar_graph.h"

namespace facetloom {

Status ingest_and_node(Polygonizer& state, std::vector<Segment> segments, DiagnosticsReport*) {
  state.graph.clear();
  if (!segments.empty()) build_planar_graph(state.graph, segments);
  return std::nullopt;
}

}  // namespace facetloom
