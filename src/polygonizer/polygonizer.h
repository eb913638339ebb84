// The pipeline entry point: segments and options in, polygons or an error out.
#pragma once

#include <vector>

#include "core/expected.h"
#include "core/geometry.h"
#include "core/result.h"
#include "graph/planar_graph.h"
#include "options/options.h"

namespace facetloom {

// Per-call state, created and dropped by polygonize_segments.
struct Polygonizer {
  PolygonizerOptions options;
  PlanarGraph graph;
};

// Runs one whole polygonization. Takes the segments over; reads the options.
Expected<PolygonizeResult> polygonize_segments(std::vector<Segment> segments,
                                               const PolygonizerOptions& options);

// The pipeline over a prepared state.
Expected<PolygonizeResult> polygonize_lines(Polygonizer& state, std::vector<Segment> segments);

}  // namespace facetloom
