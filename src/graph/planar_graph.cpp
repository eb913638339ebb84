#include "graph/planar_graph.h"

#include <stdexcept>

namespace facetloom {

void PlanarGraph::clear() {
  node_x.clear();
  node_y.clear();
  node_z.clear();
  node_edges.clear();
  node_degree.clear();
  node_removed.clear();
  segments.clear();
  half_edges.clear();
}

void build_planar_graph(PlanarGraph&, const std::vector<Segment>&) {
  throw std::logic_error("planar graph not built yet");
}

}  // namespace facetloom
