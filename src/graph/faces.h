// The graph_build phase: angular edge order, dangle pruning, face linking,
// ring tracing and cut edges; and ring classification.
#pragma once

#include <vector>

#include "graph/planar_graph.h"
#include "graph/rings.h"
#include "options/options.h"

namespace facetloom {

// Orders every node's outgoing half-edges counter-clockwise.
void sort_node_edges(PlanarGraph& graph);

// Removes dangles; returns them as two-point lines.
std::vector<Line> prune_dangles(PlanarGraph& graph);

struct FaceTrace {
  std::vector<TracedRing> rings;
  std::vector<Line> cut_edges;
};

// Links half-edges into faces, splits pinched faces, traces every ring and
// collects the cut edges.
FaceTrace trace_faces(PlanarGraph& graph, const PolygonizerOptions& options);

// Splits traced rings into shells, holes and invalid rings.
ClassifiedRings classify_rings(std::vector<TracedRing> rings, bool node_input);

}  // namespace facetloom
