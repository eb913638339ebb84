// Temporary stand-in until the real noder lands; it fails loudly (Panic at
// the front ends) rather than returning wrong geometry.
#include <stdexcept>

#include "noding/noders.h"
#include "noding/restore_vertices.h"

namespace facetloom {

VertexRestoration VertexRestoration::prepare(const std::vector<Segment>&, double) {
  throw std::logic_error("vertex restoration is not built yet");
}

void VertexRestoration::apply(std::vector<Segment>&) const {}

}  // namespace facetloom
