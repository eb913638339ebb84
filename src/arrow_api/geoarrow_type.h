// GeoArrow type resolution: from a field's extension name, storage type and
// extension metadata to a geometry type with its dimension, coordinate
// layout and metadata record.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "arrow_api/data_type.h"
#include "arrow_api/geoarrow_metadata.h"

namespace facetloom::arrow {

enum class GeometryType {
  Point, LineString, Polygon, MultiPoint, MultiLineString, MultiPolygon,
  GeometryCollection, Geometry, Box, Wkb, Wkt,
};
enum class Dimension { XY, XYZ, XYM, XYZM };
enum class CoordLayout { Separated, Interleaved };

struct GeoArrowType {
  GeometryType geometry = GeometryType::LineString;
  Dimension dimension = Dimension::XY;
  CoordLayout coords = CoordLayout::Separated;
  GeoArrowMetadata metadata;
};

// The geometry type of one of the eleven recognised extension names
// ("geoarrow.point" ... "geoarrow.wkt"); nothing for any other name.
std::optional<GeometryType> recognised_extension(std::string_view name);

// Resolves `field` as the given geometry type: checks the storage type
// against it, detects the dimension and reads the extension metadata.
Expected<GeoArrowType> resolve_geoarrow_type(const Field& field, GeometryType geometry);

std::string dimension_text(Dimension dimension);  // "XY", "XYZ", "XYM", "XYZM"
// A debug text that begins with the geometry type's name, e.g. "Polygon(XY, separated)".
std::string geoarrow_type_to_string(const GeoArrowType& type);

}  // namespace facetloom::arrow
