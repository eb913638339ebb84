// The option rules applied once at the start of every pipeline run.
#pragma once

#include "core/expected.h"
#include "options/options.h"

namespace facetloom {

Status validate_options(const PolygonizerOptions& options);

}  // namespace facetloom
