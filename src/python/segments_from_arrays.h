// Turns a flat coordinate buffer and per-line start offsets into segments.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/expected.h"
#include "core/geometry.h"

namespace facetloom::py {

// Line i covers vertices offsets[i] .. end_i - 1, where end_i is the next
// line's start, or the vertex count for the last line. Emits one segment per
// consecutive vertex pair; a line of fewer than two vertices emits none.
// The stride (2 or 3) and the line id count have been checked already.
// Fails with InvalidBufferShape for the first line, in index order, that ends
// before it starts or beyond the buffer.
Expected<std::vector<Segment>> segments_from_arrays(std::span<const double> coords,
                                                    std::span<const std::uint32_t> offsets, std::uint8_t stride,
                                                    std::optional<std::span<const std::uint32_t>> line_ids);

}  // namespace facetloom::py
