// The bound on the crossings that the later rounds of floating-precision
// noding may find, and the error of noding that does not converge.
//
// The first round of the iterated noder finds every crossing of its input.
// At floating precision each crossing point is rounded to doubles, a little
// off both segments, so later rounds find the few crossings this rounding
// makes, fewer and fewer each round. Nearly collinear segments are the
// exception: the rounded points put kinks into the pieces of one segment
// that cross the pieces of every other segment along the same line, and the
// crossings multiply round after round until memory runs out. So the
// crossings of all later rounds together are bounded by the input's size
// and its own crossings, counted while the rounds search, and a run that
// passes the bound fails before its split points fill memory.
//
// Measured (crossings of the later rounds over segments plus first-round
// crossings): lines through nearly one point, the honest line work with the
// most later crossings, reach 0.2 to 4.6, their second round finding up to
// 3.4 times the first round's crossings and every later round fewer (from
// about 100 lines they are still unfinished after the ten rounds); long
// segments that all cross each other, dense clusters and exact stars reach
// 0; nearly collinear overlaps pass 6 to 60 within their second round and
// keep growing round after round.
#pragma once

#include <cstddef>
#include <cstdint>

#include "errors/error.h"

namespace facetloom {

// The most crossings the rounds after the first may find together, given
// the segment count and the crossings the first round found.
std::uint64_t floating_growth_limit(std::size_t segment_count, std::uint64_t first_round_crossings);

// The validation failure of a list whose later rounds passed the growth
// limit, with the cause and the way around it added to its reason.
PolygonizeError nonconverging_noding(PolygonizeError invalid, std::uint64_t limit, std::size_t segment_count,
                                     std::uint64_t first_round_crossings);

}  // namespace facetloom
