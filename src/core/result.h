// The records a call returns: output polygons, their provenance and the result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/geometry.h"
#include "report/report.h"

namespace facetloom {

struct Provenance {
  std::vector<std::uint64_t> boundary_line_ids;  // nonzero ids, ascending, unique
  std::optional<std::string> input_profile_id;
};

struct OutputPolygon {
  Ring exterior;                                   // closed, counter-clockwise
  std::vector<Ring> holes;                         // closed, clockwise
  std::vector<std::uint32_t> exterior_line_ids;    // one per exterior edge
  std::vector<std::vector<std::uint32_t>> holes_line_ids;  // parallel to holes
  std::vector<std::uint32_t> boundary_line_ids;    // working field, ascending, unique
  std::optional<Provenance> provenance;
};

struct PolygonizeResult {
  std::vector<OutputPolygon> polygons;
  std::vector<Line> dangles;
  std::vector<Line> cut_edges;
  std::vector<Ring> invalid_rings;
  std::optional<DiagnosticsReport> diagnostics;
};

}  // namespace facetloom
