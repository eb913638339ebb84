// Exact containment of one ring in another, for rings too thin to hold a
// probe point: where a point lies relative to a ring, decided with exact
// orientation, and whether a ring lies inside another when the two do not
// cross.
#pragma once

#include <cstdint>

#include "containment/ring_edge_index.h"
#include "core/geometry.h"
#include "utils/soa.h"

namespace facetloom {

enum class PointLocation : std::uint8_t { Outside, Inside, OnBoundary };

// Where (x, y) lies relative to the closed ring in the columns: on one of its
// edges (ends included), or inside or outside by the even-odd rule. Exact for
// finite coordinates. `edges`, the ring's edge index when one is at hand,
// answers the same from the edges near y (else null: every edge is read).
PointLocation locate_point_exact(const RingSoa& ring, const RingEdgeIndex* edges, double x, double y);

// Whether ring `inner` lies inside ring `outer`, for rings that do not cross
// (a noded arrangement). `inner` is closed, has at least 4 coordinates and a
// nonzero area whose sign is `inner_sign`. The first vertex of `inner` that is
// not on `outer`'s boundary decides; when every vertex is on it, an exact
// rational point strictly inside `inner` decides. False when `inner` offers no
// such point (it is not a simple ring). `outer_edges` is `outer`'s edge index
// when one is at hand, else null.
bool ring_lies_inside(const Ring& inner, int inner_sign, const RingSoa& outer, const RingEdgeIndex* outer_edges);

}  // namespace facetloom
