/*
 * Every phase function is defined as a no-op here: nothing is sorted, pruned or traced, and each
 * result comes back empty.
 */
#include "graph/faces.h"

namespace facetloom {

void sort_node_edges(PlanarGraph&) {}
std::vector<Line> prune_dangles(PlanarGraph&) { return {}; }
FaceTrace trace_faces(PlanarGraph&, const PolygonizerOptions&) { return {}; }
ClassifiedRings classify_rings(std::vector<TracedRing>, bool) { return {}; }

}  // namespace facetloom
