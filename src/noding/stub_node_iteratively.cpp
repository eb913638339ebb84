// Temporary stand-in until the real noder lands; it fails loudly (Panic at
// the front ends) rather than returning wrong geometry.
#include <stdexcept>

#include "noding/noders.h"
#include "noding/restore_vertices.h"

namespace facetloom {

std::vector<Segment> node_iteratively(const NoderConfig&, std::vector<Segment>,
                                      std::vector<NodingIteration>*, NodingWorkStats*) {
  throw std::logic_error("node_iteratively is not built yet");
}

}  // namespace facetloom
