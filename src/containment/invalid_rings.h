// The final list of invalid rings: non-finite rings set aside, and every other
// invalid ring that contains a kept invalid ring or a shell dropped.
#pragma once

#include <vector>

#include "containment/xy_polygon.h"
#include "core/result.h"

namespace facetloom {

// P contains Q in the DE-9IM sense: interiors meet, and Q's interior and
// boundary stay out of P's exterior. A relate that fails counts as "no".
bool polygon_contains(const XyPolygon& p, const XyPolygon& q);

std::vector<Ring> filter_invalid_rings(std::vector<OutputPolygon> invalid,
                                       const std::vector<OutputPolygon>& shells);

}  // namespace facetloom
