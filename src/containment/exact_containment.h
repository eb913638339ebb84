// Exact containment of one ring in another, for rings too thin to hold a
// probe point: where a point lies relative to a ring, decided with exact
// orientation, and whether a ring lies inside another when the two do not
// cross.
#pragma once

#include <cstdint>

#include "core/geometry.h"
#include "utils/soa.h"

namespace facetloom {

enum class PointLocation : std::uint8_t { Outside, Inside, OnBoundary };

// Where (x, y) lies relative to the closed ring in the columns: on one of its
// edges (ends included), or inside or outside by the even-odd rule. Exact for
// finite coordinates.
PointLocation locate_point_exact(const RingSoa& ring, double x, double y);

// Whether ring `inner` lies inside ring `outer`, for rings that do not cross
// (a noded arrangement). `inner` is closed, has at least 4 coordinates and a
// nonzero area whose sign is `inner_sign`. The first vertex of `inner` that is
// not on `outer`'s boundary decides; when every vertex is on it, an exact
// rational point strictly inside `inner` decides. False when `inner` offers no
// such point (it is not a simple ring).
bool ring_lies_inside(const Ring& inner, int inner_sign, const RingSoa& outer);

}  // namespace facetloom
