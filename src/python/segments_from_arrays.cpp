/*
 * Turns a flat buffer of 2D or 3D vertices and per-line start offsets into one Segment per
 * consecutive vertex pair in each line, tagged with that line's id or 0 when none are given. It
 * checks offsets line by line and stops at the first bad one.
 */
#include "python/segments_from_arrays.h"

#include <string>

namespace facetloom::py {

Expected<std::vector<Segment>> segments_from_arrays(std::span<const double> coords,
                                                    std::span<const std::uint32_t> offsets, std::uint8_t stride,
                                                    std::optional<std::span<const std::uint32_t>> line_ids) {
  // All positions are 64-bit: a 32-bit end offset times the stride must not
  // wrap around and pass the capacity check.
  const std::uint64_t length = coords.size();
  // A trailing partial vertex is dropped: 7 doubles at stride 3 give 2 vertices.
  const std::uint64_t vertex_count = length / stride;
  const std::size_t line_count = offsets.size();

  std::vector<Segment> segments;
  // Lines cover disjoint ranges, so a line of k vertices yields k - 1 segments and the total never
  // exceeds vertex_count.
  segments.reserve(vertex_count);
  for (std::size_t i = 0; i < line_count; ++i) {
    const std::uint64_t start = offsets[i];
    const std::uint64_t end = i + 1 < line_count ? std::uint64_t{offsets[i + 1]} : vertex_count;
    if (end < start) {
      return PolygonizeError::invalid_buffer_shape("Invalid offsets: start offset (" + std::to_string(start) +
                                                   ") is greater than end offset (" + std::to_string(end) +
                                                   ") at index " + std::to_string(i));
    }
    // Stride 2, 10 doubles, end 6: 12 > 10, so the line runs past the buffer.
    if (end * stride > length) {
      return PolygonizeError::invalid_buffer_shape(
          "Invalid offsets: calculated end offset " + std::to_string(end * stride) + " exceeds coordinate capacity " +
          std::to_string(length) + " for stride " + std::to_string(stride));
    }
    const std::uint32_t line_id = line_ids ? (*line_ids)[i] : 0;
    // Written as j + 1 < end so that an empty or one-vertex line emits nothing.
    for (std::uint64_t j = start; j + 1 < end; ++j) {
      const double* a = coords.data() + j * stride;
      const double* b = a + stride;
      Segment s;
      s.x0 = a[0];
      s.y0 = a[1];
      s.x1 = b[0];
      s.y1 = b[1];
      // For stride 2 the z fields keep Segment's defaults.
      if (stride == 3) {
        s.z0 = a[2];
        s.z1 = b[2];
      }
      s.line_id = line_id;
      segments.push_back(s);
    }
  }
  return segments;
}

}  // namespace facetloom::py
