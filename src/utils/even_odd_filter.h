// The even-odd rule of the floating point-in-ring test with the side of every
// crossed edge taken from the orientation predicate's floating filter: a
// certain answer is the exact one, and the few points within rounding
// distance of an edge are left to an exact test.
#pragma once

#include <cstdint>

#include "utils/soa.h"

namespace facetloom {

enum class FilteredSide : std::uint8_t { Outside, Inside, Unsure };

// Whether (px, py) is inside the ring by the even-odd rule of
// point_in_ring_soa (an edge counts when exactly one end lies above py and the
// point lies strictly left of it), with each crossed edge's side decided by
// the sign of the orientation of its ends and the point under the filter's
// error bound. Unsure when some crossed edge's sign is within the bound (the
// point lies on or next to that edge) or not finite. Four edges per step, in
// an AVX2 build where the processor has it.
FilteredSide point_in_ring_filtered(const RingSoa& soa, double px, double py);

// The baseline build, which point_in_ring_filtered runs where AVX2 is
// missing; both builds give the same answers.
FilteredSide point_in_ring_filtered_baseline(const RingSoa& soa, double px, double py);

}  // namespace facetloom
