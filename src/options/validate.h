// The option rules applied once at the start of every pipeline run.
#pragma once

#include "core/expected.h"
#include "options/options.h"

namespace facetloom {

// Applies the option rules in their fixed order; the first failure is returned.
Status validate_options(const PolygonizerOptions& options);

// The grid-size re-check of the certified snap-rounding path: the grid size
// must be finite and positive (field "grid_size").
Status check_certified_grid_size(double grid_size);

}  // namespace facetloom
