// Turning each kept shell and its assigned holes into an output polygon.
#pragma once

#include <cstdint>
#include <vector>

#include "core/result.h"
#include "options/options.h"

namespace facetloom {

// Rotates the ring in place so that it starts at its smallest vertex (total
// order on x, then y, then z; the first of equal minima wins). An open list is
// closed by the rotation. ids, when given and not empty, is rotated alike.
void canonicalize_ring_start(Ring& ring, std::vector<std::uint32_t>* ids);

// One polygon per shell that survives the net-area and minimum-area filter, in
// shell order. assigned_holes[k] and assigned_hole_line_ids[k] belong to shells[k].
std::vector<OutputPolygon> assemble_output(std::vector<OutputPolygon> shells,
                                           std::vector<std::vector<Ring>> assigned_holes,
                                           std::vector<std::vector<std::vector<std::uint32_t>>> assigned_hole_line_ids,
                                           const PolygonizerOptions& options);

}  // namespace facetloom
