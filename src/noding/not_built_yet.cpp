// Temporary stand-ins until the noders land; each fails loudly (Panic at the
// front ends) rather than returning wrong geometry.
#include <stdexcept>

#include "noding/noders.h"
#include "noding/restore_vertices.h"

namespace facetloom {

std::vector<Segment> node_iteratively(const NoderConfig&, std::vector<Segment>,
                                      std::vector<NodingIteration>*, NodingWorkStats*) {
  throw std::logic_error("node_iteratively is not built yet");
}

Expected<SnapRoundOutput> snap_round_hot_pixels(const HotPixelConfig&, std::vector<Segment>) {
  // This function reports failure through the returned Expected, converted from the
  // PolygonizeError, instead of throwing as the others here do, so callers get an ordinary error
  // value rather than an exception.
  return PolygonizeError::unsupported_option_combination(
      "CertifiedFixedPrecision noding is not available in this build");
}

std::pair<std::vector<Segment>, std::uint64_t> pre_snap_segments(std::vector<Segment>, double,
                                                                 ZPolicy) {
  throw std::logic_error("pre_snap_segments is not built yet");
}

Status validate_noding(const std::vector<Segment>&) {
  throw std::logic_error("validate_noding is not built yet");
}

// Every call throws std::logic_error, so no VertexRestoration is ever returned from here.
VertexRestoration VertexRestoration::prepare(const std::vector<Segment>&, double) {
  throw std::logic_error("vertex restoration is not built yet");
}

// Leaves the segments unchanged and never throws.
void VertexRestoration::apply(std::vector<Segment>&) const {}

}  // namespace facetloom
