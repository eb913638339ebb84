// Temporary stand-in until the real noder lands; it fails loudly (Panic at
// the front ends) rather than returning wrong geometry.
#include <stdexcept>

#include "noding/noders.h"
#include "noding/restore_vertices.h"

namespace facetloom {

Expected<SnapRoundOutput> snap_round_hot_pixels(const HotPixelConfig&, std::vector<Segment>) {
  return PolygonizeError::unsupported_option_combination(
      "CertifiedFixedPrecision noding is not available in this build");
}

}  // namespace facetloom
