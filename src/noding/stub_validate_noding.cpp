// Temporary stand-in until the real noder lands; it fails loudly (Panic at
// the front ends) rather than returning wrong geometry.
#include <stdexcept>

#include "noding/noders.h"
#include "noding/restore_vertices.h"

namespace facetloom {

Status validate_noding(const std::vector<Segment>&) {
  throw std::logic_error("validate_noding is not built yet");
}

}  // namespace facetloom
