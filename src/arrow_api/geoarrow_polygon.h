// The GeoArrow polygon builder: XY polygons with separated coordinates,
// laid out as List<"rings": List<"vertices": Struct<x, y: Float64>>>, and the
// output field "geometry" with its extension name and metadata.
#pragma once

#include <cstdint>
#include <vector>

#include "arrow_api/array_export.h"
#include "arrow_api/geoarrow_metadata.h"
#include "core/result.h"

namespace facetloom::arrow {

struct PolygonColumns {
  std::vector<std::int32_t> polygon_offsets{0};
  std::vector<std::int32_t> ring_offsets{0};
  std::vector<double> x, y;

  std::int64_t length() const { return static_cast<std::int64_t>(polygon_offsets.size()) - 1; }
};

// Appends each polygon in order: the exterior, then the holes, each reduced
// to x and y and stored closed (a ring whose last vertex differs from its
// first gets the first repeated). A polygon with an empty exterior becomes a
// polygon of zero rings. Throws std::length_error when a count would not fit
// the int32 offsets, rather than wrapping.
PolygonColumns build_polygon_columns(const std::vector<OutputPolygon>& polygons);

// Checks the offsets of the built columns: starting at 0, non-decreasing,
// ending at the child length. Throws std::logic_error when they do not.
void validate_polygon_columns(const PolygonColumns& columns);

// The output field "geometry" (nullable) with "ARROW:extension:name" =
// "geoarrow.polygon" and, when the record has a crs or edges value,
// "ARROW:extension:metadata".
Field polygon_field(const GeoArrowMetadata& metadata);

// Moves the columns into the array tree that matches polygon_field().
ExportArray polygon_export_array(PolygonColumns&& columns);

}  // namespace facetloom::arrow
