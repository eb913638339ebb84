// Z unification: every group of endpoints at one point gets one z.
#pragma once

#include <cstdint>
#include <vector>

#include "core/expected.h"
#include "core/geometry.h"
#include "options/options.h"
#include "report/report.h"

namespace facetloom {

// One endpoint of a segment of the working list.
struct SegmentEndpoint {
  std::uint64_t segment = 0;  // index in the working list
  double x = 0.0, y = 0.0, z = 0.0;
  std::uint32_t line_id = 0;
  bool is_end = false;  // false: (x0, y0, z0); true: (x1, y1, z1)
};

// Gives every group of endpoints with equal x and y the z of the group's
// endpoint with the smallest line id (then smallest z), or 0 under Ignore.
// A group whose z spread exceeds `conflict_tolerance` is a conflict: counted
// always, its line ids kept when `provenance_enabled`, and under
// ErrorOnConflict the first one in point order is returned as ZConflict.
// Does nothing when every z is zero. Writes z_conflicts when `report` is given.
Status unify_endpoint_z(std::vector<Segment>& segments, ZPolicy policy, double conflict_tolerance,
                        bool provenance_enabled, DiagnosticsReport* report);

}  // namespace facetloom
