// Whether a ring that lies inside another may count as contained, given how
// the two boundaries touch.
#pragma once

#include <optional>

#include "containment/ring_edge_index.h"
#include "core/geometry.h"
#include "graph/rings.h"
#include "options/options.h"
#include "report/report.h"
#include "utils/soa.h"

namespace facetloom {

// container and inner are closed rings (x and y used). With graph keys on both
// sides the shared-edge and shared-vertex tests are graph identities; without,
// they are geometric with a tolerance of 1e-20 on squared lengths. Counts into
// stats when given.
bool touch_policy_allows(const Ring& container, const std::optional<RingGraphKeys>& container_keys,
                         const Ring& inner, const std::optional<RingGraphKeys>& inner_keys,
                         TouchPolicy policy, ContainmentStats* stats);

// A ring's x/y bounds as its prepared summary holds them: the first coordinate
// sets all four, and a later NaN never replaces a bound.
struct RingBounds {
  double min_x = 0.0, min_y = 0.0, max_x = 0.0, max_y = 0.0;
};

// The same test for a container given by its column copy (x and y of the same
// coordinates) and for rings whose bounds are already known: the containment
// searches have both prepared, and a large shell queried often has its edge
// index too (container_edges, else null), through which only the shell's
// segments near the inner ring are examined. The same answer and counters,
// with less work on rings far apart and no visit of the container's
// coordinate records.
bool touch_policy_allows(const RingSoa& container, const std::optional<RingGraphKeys>& container_keys,
                         const RingBounds& container_bounds, const Ring& inner,
                         const std::optional<RingGraphKeys>& inner_keys, const RingBounds& inner_bounds,
                         const RingEdgeIndex* container_edges, TouchPolicy policy, ContainmentStats* stats);

}  // namespace facetloom
