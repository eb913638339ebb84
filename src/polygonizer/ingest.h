// The ingest_and_node phase: duplicate removal, Morton order, noding or grid
// rounding, Z unification, validation, and the planar graph build.
#pragma once

#include <vector>

#include "core/expected.h"
#include "polygonizer/polygonizer.h"
#include "report/report.h"

namespace facetloom {

// `report` is given only when a report exists and diagnostics.enabled is set.
Status ingest_and_node(Polygonizer& state, std::vector<Segment> segments, DiagnosticsReport* report);

}  // namespace facetloom
