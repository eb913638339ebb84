// The final list of invalid rings: non-finite rings set aside, and every other
// invalid ring that contains a kept invalid ring or a shell dropped.
#pragma once

#include <vector>

#include "containment/xy_polygon.h"
#include "core/result.h"

namespace facetloom {

// Whether the polygon's exterior ring encloses any area at all: false when
// every vertex lies on one line (exact orientation test), or there are none.
bool has_interior(const XyPolygon& polygon);

// P contains Q in the DE-9IM sense: interiors meet, and Q's interior and
// boundary stay out of P's exterior. A polygon without interior neither
// contains nor is contained (interiors cannot meet); this is decided before
// relate, which answers collapsed rings inconsistently. A relate that fails
// counts as "no".
bool polygon_contains(const XyPolygon& p, const XyPolygon& q);

std::vector<Ring> filter_invalid_rings(std::vector<OutputPolygon> invalid,
                                       const std::vector<OutputPolygon>& shells);

}  // namespace facetloom
