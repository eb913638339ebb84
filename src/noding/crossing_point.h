// The point of a proper crossing: the exact intersection of the two lines,
// rounded to the nearest double in each coordinate (halves to even; a zero
// comes out as +0.0). Because the exact point lies on both segments and
// rounding to nearest is monotone, the result lies in both segments' boxes.
//
// A floating path in extended precision with a running error bound decides
// almost every coordinate; where the bound cannot tell which double is
// nearest, the coordinate is recomputed in exact integer arithmetic.
#pragma once

#include <cstdint>

#include "core/geometry.h"
#include "noding/segment_kernel.h"

namespace facetloom {

// a and b must cross properly: finite coordinates, each segment's ends
// strictly on opposite sides of the other's line.
XY proper_crossing_point(const Segment& a, const Segment& b);

// How many coordinates, process-wide since start-up, needed the exact
// recomputation (a relaxed counter for benchmarks; threads add to it).
std::uint64_t exact_crossing_fallbacks();

}  // namespace facetloom
