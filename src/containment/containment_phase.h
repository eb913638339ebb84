// The containment phase: holes to shells, filters, output assembly and order.
#pragma once

#include <cstdint>
#include <vector>

#include "graph/rings.h"
#include "options/options.h"
#include "report/report.h"

namespace facetloom {

struct ContainmentOutput {
  std::vector<OutputPolygon> polygons;
  std::vector<Ring> invalid_rings;
  std::vector<Line> dangles;
  std::vector<Line> cut_edges;
  std::uint64_t unassigned_hole_count = 0;
  double unassigned_hole_area = 0.0;
  ContainmentStats stats;  // filled only when collect_stats
};

ContainmentOutput run_containment_phase(ClassifiedRings rings, std::vector<Line> dangles,
                                        std::vector<Line> cut_edges,
                                        const PolygonizerOptions& options, bool collect_stats);

}  // namespace facetloom
