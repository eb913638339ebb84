/*
 * Turns Arrow List and LargeList arrays of x/y structs into segments. One template, parameterised
 * on offset width, serves both. It first checks that the values are a two-column struct with
 * Float64 x and y columns, found by name or by position. It then walks the rows, checking their
 * offsets and coordinates before appending a segment for each consecutive point pair. The offset
 * error builders are exported so other readers can report the same texts.
 */
#include "ffi/list_readers.h"

#include <cmath>
#include <string>

#include "arrow_api/array_view.h"

namespace facetloom {

PolygonizeError invalid_start_offset_error() {
  return PolygonizeError::invalid_buffer_shape("Invalid start offset: cannot convert to usize");
}

PolygonizeError invalid_end_offset_error() {
  return PolygonizeError::invalid_buffer_shape("Invalid end offset: cannot convert to usize");
}

namespace {

PolygonizeError decreasing_offsets_error() {
  return PolygonizeError::invalid_buffer_shape("Invalid offsets: list offsets must be non-decreasing");
}

using arrow::ArrayData;
using arrow::TypeId;

// The first column named exactly `name`, else the column at `fallback`.
std::size_t pick_column(const arrow::DataType& type, const char* name, std::size_t fallback) {
  // A column named exactly "x" wins wherever it sits. With no name match, position decides, so two
  // unnamed columns read as x then y; children named y then x give xi 1 and yi 0.
  for (std::size_t i = 0; i < type.children.size(); ++i) {
    if (type.children[i].name == name) return i;
  }
  return fallback;
}

template <typename Offset>
Status read_list(const ArrayData& list_array, std::vector<Segment>& segments) {
  const arrow::ListView<Offset> list = arrow::list_view<Offset>(list_array);
  const ArrayData& values = *list.values;
  if (values.type->id != TypeId::Struct) return PolygonizeError::invalid_buffer_shape("List values must be Struct");
  const std::size_t columns = values.type->children.size();
  // Exactly two columns are accepted, so XYZ or XYM structs are refused before any row is read.
  if (columns != 2) {
    return PolygonizeError::unsupported_option_combination(
        "GeoArrow polygonization currently supports XY coordinates only, got " + std::to_string(columns) +
        " coordinate columns");
  }
  const std::size_t xi = pick_column(*values.type, "x", 0);
  const std::size_t yi = pick_column(*values.type, "y", 1);
  const ArrayData& x_data = values.children[xi];
  const ArrayData& y_data = values.children[yi];
  if (x_data.type->id != TypeId::Float64) {
    return PolygonizeError::invalid_argument_type("x", "Float64", arrow::type_to_string(*x_data.type));
  }
  if (y_data.type->id != TypeId::Float64) {
    return PolygonizeError::invalid_argument_type("y", "Float64", arrow::type_to_string(*y_data.type));
  }
  const arrow::Float64Column xs = arrow::float64_column(values, x_data);
  const arrow::Float64Column ys = arrow::float64_column(values, y_data);

  for (std::int64_t r = 0; r < list.length; ++r) {
    const std::int64_t start = list.start(r);
    const std::int64_t end = list.end(r);
    // Negative offsets are an error only on valid rows; a null row with negative offsets still
    // goes through the order check below.
    const bool valid = list.validity.is_valid(r);
    if (valid) {
      if (start < 0) return invalid_start_offset_error();
      if (end < 0) return invalid_end_offset_error();
    }
    // Offsets that run backwards, under a null row too, would let rows
    // overlap and each be read in full: a small array could then make more
    // segments than any memory holds. Non-decreasing offsets keep the rows
    // read disjoint, so no coordinate is read twice.
    if (end < start) return decreasing_offsets_error();
    // Bounds are checked only for rows that are actually read. A row with a single point passes
    // this check but adds no segment.
    if (!valid || start == end) continue;
    if (end > xs.length || end > ys.length) {
      return PolygonizeError::invalid_buffer_shape("Offset out of bounds for x/y coordinate arrays");
    }
    // Offsets 3 to 6 read points 3, 4 and 5 and append the segments (3,4) and (4,5); z and line id
    // stay 0.
    for (std::int64_t k = start + 1; k < end; ++k) {
      const double x0 = xs[k - 1], y0 = ys[k - 1], x1 = xs[k], y1 = ys[k];
      // One non-finite value in either point of a pair stops the whole read, and segments from
      // earlier pairs stay appended.
      if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) {
        return PolygonizeError::invalid_geometry("NaN or Inf coordinates detected in list array");
      }
      segments.push_back(Segment{x0, y0, 0.0, x1, y1, 0.0, 0});
    }
  }
  return std::nullopt;
}

}  // namespace

Status segments_from_list_array(const ArrayData& list_array, std::vector<Segment>& segments) {
  return read_list<std::int32_t>(list_array, segments);
}

Status segments_from_large_list_array(const ArrayData& list_array, std::vector<Segment>& segments) {
  return read_list<std::int64_t>(list_array, segments);
}

}  // namespace facetloom
