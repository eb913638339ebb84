#include "options/validate.h"

namespace facetloom {

Status validate_options(const PolygonizerOptions&) { return std::nullopt; }

}  // namespace facetloom
