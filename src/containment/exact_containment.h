// Exact point location against a ring, decided with exact orientation: where
// a point lies relative to a ring, whether it is inside by the even-odd rule
// of the floating test, and whether a ring too thin to hold a probe point lies
// inside another when the two do not cross.
#pragma once

#include <cstdint>

#include "containment/ring_edge_index.h"
#include "core/geometry.h"
#include "utils/even_odd_filter.h"
#include "utils/soa.h"

namespace facetloom {

enum class PointLocation : std::uint8_t { Outside, Inside, OnBoundary };

// Where (x, y) lies relative to the closed ring in the columns: on one of its
// edges (ends included), or inside or outside by the even-odd rule. Exact for
// finite coordinates. `edges`, the ring's edge index when one is at hand,
// answers the same from the edges near y (else null: every edge is read).
PointLocation locate_point_exact(const RingSoa& ring, const RingEdgeIndex* edges, double x, double y);

// The same answer as point_in_ring_exact, from the exact orientation of every
// crossed edge: for the points the filter leaves unsure.
bool point_in_ring_exact_unsure(const RingSoa& ring, double x, double y);

// Whether (x, y) is inside the closed ring in the columns by the rule of the
// floating even-odd test (point_in_ring_soa), with every side decided
// exactly: an edge counts when exactly one of its ends lies above y and the
// point lies strictly to the left of it. The floating test's answer wherever
// that one is right, also on the boundary (points on left and bottom sides
// inside, on right and top sides outside); the exact answer where rounding
// misleads it. The orientation filter answers for all edges at once where it
// is certain; the exact test answers the rest. For finite coordinates.
inline bool point_in_ring_exact(const RingSoa& ring, double x, double y) {
  const FilteredSide side = point_in_ring_filtered(ring, x, y);
  if (side != FilteredSide::Unsure) return side == FilteredSide::Inside;
  return point_in_ring_exact_unsure(ring, x, y);
}

// Whether ring `inner` lies inside ring `outer`, for rings that do not cross
// (a noded arrangement). `inner` is closed, has at least 4 coordinates and a
// nonzero area whose sign is `inner_sign`. The first vertex of `inner` that is
// not on `outer`'s boundary decides; when every vertex is on it, an exact
// rational point strictly inside `inner` decides. False when `inner` offers no
// such point (it is not a simple ring). `outer_edges` is `outer`'s edge index
// when one is at hand, else null.
bool ring_lies_inside(const Ring& inner, int inner_sign, const RingSoa& outer, const RingEdgeIndex* outer_edges);

}  // namespace facetloom
