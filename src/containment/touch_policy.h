// Whether a ring that lies inside another may count as contained, given how
// the two boundaries touch.
#pragma once

#include <optional>

#include "core/geometry.h"
#include "graph/rings.h"
#include "options/options.h"
#include "report/report.h"

namespace facetloom {

// container and inner are closed rings (x and y used). With graph keys on both
// sides the shared-edge and shared-vertex tests are graph identities; without,
// they are geometric with a tolerance of 1e-20 on squared lengths. Counts into
// stats when given.
bool touch_policy_allows(const Ring& container, const std::optional<RingGraphKeys>& container_keys,
                         const Ring& inner, const std::optional<RingGraphKeys>& inner_keys,
                         TouchPolicy policy, ContainmentStats* stats);

}  // namespace facetloom
