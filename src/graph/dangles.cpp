// Dangle pruning: removes every edge with an end of degree 1, leaf by leaf.
#include "graph/faces.h"

namespace facetloom {

std::vector<Line> prune_dangles(PlanarGraph& graph) {
  std::vector<Line> dangles;
  std::vector<std::uint64_t> worklist;
  for (std::uint64_t v = 0; v < graph.node_count(); ++v) {
    if (graph.node_degree[v] == 1 && !graph.node_removed[v]) worklist.push_back(v);
  }
  // Last in, first out: a chain is followed to its end before the next leaf.
  while (!worklist.empty()) {
    const std::uint64_t v = worklist.back();
    worklist.pop_back();
    if (graph.node_degree[v] != 1) continue;  // changed since it was queued
    graph.node_removed[v] = 1;
    graph.node_degree[v] = 0;

    std::uint64_t h = kNoHalfEdge;
    for (std::uint64_t e : graph.node_edges[v]) {
      if (!graph.half_edges[e].removed) {
        h = e;
        break;
      }
    }
    if (h == kNoHalfEdge) continue;

    HalfEdge& half = graph.half_edges[h];
    half.removed = true;
    graph.half_edges[half.twin].removed = true;
    const GraphSegment& edge = graph.segments[half.segment];
    dangles.push_back({edge.start, edge.end});

    const std::uint64_t w = half.to;
    if (graph.node_degree[w] > 0) {
      --graph.node_degree[w];
      if (graph.node_degree[w] == 1 && !graph.node_removed[w]) worklist.push_back(w);
    }
  }
  return dangles;
}

}  // namespace facetloom
