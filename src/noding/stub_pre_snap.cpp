// Temporary stand-in until the real noder lands; it fails loudly (Panic at
// the front ends) rather than returning wrong geometry.
#include <stdexcept>

#include "noding/noders.h"
#include "noding/restore_vertices.h"

namespace facetloom {

std::pair<std::vector<Segment>, std::uint64_t> pre_snap_segments(std::vector<Segment>, double,
                                                                 ZPolicy) {
  throw std::logic_error("pre_snap_segments is not built yet");
}

}  // namespace facetloom
