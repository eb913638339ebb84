// Column (structure-of-arrays) layout of one ring's coordinates, the input of
// the point-in-ring kernels.
#pragma once

#include <cstdint>
#include <vector>

#include "core/geometry.h"

namespace facetloom {

// x and y of every coordinate of a closed ring, in ring order. Both columns
// are padded to a multiple of 4 by repeating the last coordinate, so a
// four-wide load never leaves the column; the padding is never part of an edge.
struct RingSoa {
  std::vector<double> x;
  std::vector<double> y;
  std::uint64_t vertex_count = 0;  // n, the closing coordinate included
};

// Builds the columns of a ring's coordinates (z dropped).
RingSoa build_ring_soa(const Ring& coords);

}  // namespace facetloom
