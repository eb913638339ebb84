/*
 * Resolves a GeoArrow field to a geometry type, dimension, coordinate layout and metadata record.
 * recognised_extension maps an extension name to a geometry type. resolve_geoarrow_type then
 * checks the storage type for that geometry: it peels the list levels the geometry implies, reads
 * the coordinate struct or fixed-size list at the bottom, and parses any extension metadata.
 * Serialised and union-based types get no dimension check and are reported as XY separated. The
 * text helpers render a resolved type for messages.
 */
#include "arrow_api/geoarrow_type.h"

#include "arrow_api/message_text.h"

namespace facetloom::arrow {
namespace {

// The dimension and layout found at the bottom of a storage type.
struct Coords {
  Dimension dimension;
  CoordLayout layout;
};

// Separated: Struct of Float64 "x", "y" (+ "z") (+ "m"). Interleaved:
// FixedSizeList of Float64 with 2, 3 or 4 values; its child name tells XYM
// from XYZ.
std::optional<Coords> coord_type(const DataType& t) {
  // The one-letter child names are concatenated, so order matters: x, y, z gives XYZ, while y, x
  // fails. Any non-Float64 child or longer name fails at once.
  if (t.id == TypeId::Struct) {
    std::string names;
    for (const Field& f : t.children) {
      if (f.type.id != TypeId::Float64 || f.name.size() != 1) return std::nullopt;
      names += f.name;
    }
    if (names == "xy") return Coords{Dimension::XY, CoordLayout::Separated};
    if (names == "xyz") return Coords{Dimension::XYZ, CoordLayout::Separated};
    if (names == "xym") return Coords{Dimension::XYM, CoordLayout::Separated};
    if (names == "xyzm") return Coords{Dimension::XYZM, CoordLayout::Separated};
    return std::nullopt;
  }
  // children[0] is read without a size check; schema import requires exactly one child for a
  // FixedSizeList.
  if (t.id == TypeId::FixedSizeList && t.children[0].type.id == TypeId::Float64) {
    switch (t.fixed_size) {
      case 2: return Coords{Dimension::XY, CoordLayout::Interleaved};
      // Three values are XYZ unless the child is named "xym"; a size of 5 or more fails.
      case 3: return Coords{t.children[0].name == "xym" ? Dimension::XYM : Dimension::XYZ, CoordLayout::Interleaved};
      case 4: return Coords{Dimension::XYZM, CoordLayout::Interleaved};
      default: return std::nullopt;
    }
  }
  return std::nullopt;
}

// Coordinates under `levels` List or LargeList levels.
std::optional<Coords> nested_coords(const DataType& t, int levels) {
  // Example: polygon storage List<List<Struct<x, y>>> with levels 2 steps through both list
  // children to reach the struct.
  const DataType* level = &t;
  for (int i = 0; i < levels; ++i) {
    if (!level->is_list()) return std::nullopt;
    level = &level->children[0].type;
  }
  return coord_type(*level);
}

// Box: Struct of Float64 mins then maxes: xmin, ymin, [zmin,] [mmin,] xmax, ...
std::optional<Coords> box_coords(const DataType& t) {
  if (t.id != TypeId::Struct) return std::nullopt;
  std::string names;
  for (const Field& f : t.children) {
    // No box column name is longer than four bytes.
    if (f.type.id != TypeId::Float64 || f.name.size() > 4) return std::nullopt;
    // The trailing comma keeps the names apart, so the comparisons below match whole names in
    // order.
    names += f.name + ",";
  }
  // All mins must come before all maxes, in x, y, z, m order; any other order fails.
  if (names == "xmin,ymin,xmax,ymax,") return Coords{Dimension::XY, CoordLayout::Separated};
  if (names == "xmin,ymin,zmin,xmax,ymax,zmax,") return Coords{Dimension::XYZ, CoordLayout::Separated};
  if (names == "xmin,ymin,mmin,xmax,ymax,mmax,") return Coords{Dimension::XYM, CoordLayout::Separated};
  if (names == "xmin,ymin,zmin,mmin,xmax,ymax,zmax,mmax,") return Coords{Dimension::XYZM, CoordLayout::Separated};
  return std::nullopt;
}

const char* geometry_text(GeometryType g) {
  switch (g) {
    case GeometryType::Point: return "Point";
    case GeometryType::LineString: return "LineString";
    case GeometryType::Polygon: return "Polygon";
    case GeometryType::MultiPoint: return "MultiPoint";
    case GeometryType::MultiLineString: return "MultiLineString";
    case GeometryType::MultiPolygon: return "MultiPolygon";
    case GeometryType::GeometryCollection: return "GeometryCollection";
    case GeometryType::Geometry: return "Geometry";
    case GeometryType::Box: return "Box";
    case GeometryType::Wkb: return "Wkb";
    case GeometryType::Wkt: return "Wkt";
  }
  // Only reached for a value outside the enum.
  return "?";
}

}  // namespace

// Exact, case-sensitive comparison; any other name is not treated as a GeoArrow geometry.
std::optional<GeometryType> recognised_extension(std::string_view name) {
  if (name == "geoarrow.point") return GeometryType::Point;
  if (name == "geoarrow.linestring") return GeometryType::LineString;
  if (name == "geoarrow.polygon") return GeometryType::Polygon;
  if (name == "geoarrow.multipoint") return GeometryType::MultiPoint;
  if (name == "geoarrow.multilinestring") return GeometryType::MultiLineString;
  if (name == "geoarrow.multipolygon") return GeometryType::MultiPolygon;
  if (name == "geoarrow.geometrycollection") return GeometryType::GeometryCollection;
  if (name == "geoarrow.geometry") return GeometryType::Geometry;
  if (name == "geoarrow.box") return GeometryType::Box;
  if (name == "geoarrow.wkb") return GeometryType::Wkb;
  if (name == "geoarrow.wkt") return GeometryType::Wkt;
  return std::nullopt;
}

Expected<GeoArrowType> resolve_geoarrow_type(const Field& field, GeometryType geometry) {
  const DataType& storage = field.type;
  std::optional<Coords> coords;
  switch (geometry) {
    case GeometryType::Point: coords = coord_type(storage); break;
    // Line strings and multipoints have one list level above the coordinates, polygons and
    // multilinestrings two, and multipolygons three.
    case GeometryType::LineString: case GeometryType::MultiPoint: coords = nested_coords(storage, 1); break;
    case GeometryType::Polygon: case GeometryType::MultiLineString: coords = nested_coords(storage, 2); break;
    case GeometryType::MultiPolygon: coords = nested_coords(storage, 3); break;
    case GeometryType::Box: coords = box_coords(storage); break;
    // Serialised geometries have no coordinate columns to inspect, so only the storage kind is
    // checked, and XY separated stands in for them.
    case GeometryType::Wkb:
      if (storage.id == TypeId::Binary || storage.id == TypeId::LargeBinary || storage.id == TypeId::BinaryView)
        coords = Coords{Dimension::XY, CoordLayout::Separated};
      break;
    case GeometryType::Wkt:
      if (storage.id == TypeId::Utf8 || storage.id == TypeId::LargeUtf8 || storage.id == TypeId::Utf8View)
        coords = Coords{Dimension::XY, CoordLayout::Separated};
      break;
    case GeometryType::Geometry:
      // A DenseUnion is accepted without looking at its children.
      if (storage.id == TypeId::DenseUnion) coords = Coords{Dimension::XY, CoordLayout::Separated};
      break;
    case GeometryType::GeometryCollection:
      // A geometry collection must be a list whose child is a DenseUnion; the union's members are
      // not inspected.
      if (storage.is_list() && storage.children[0].type.id == TypeId::DenseUnion)
        coords = Coords{Dimension::XY, CoordLayout::Separated};
      break;
  }
  // Example message: "Invalid storage type for GeoArrow Polygon: " followed by the storage type's
  // text.
  if (!coords) {
    return PolygonizeError::arrow_error(std::string("Invalid storage type for GeoArrow ") + geometry_text(geometry) +
                                        ": " + type_to_string(storage));
  }
  GeoArrowType resolved;
  resolved.geometry = geometry;
  resolved.dimension = coords->dimension;
  resolved.coords = coords->layout;
  // Without the metadata key, the record stays empty (no crs, planar edges). With the key, any
  // parse failure fails the whole resolution.
  if (const std::string* text = field.find_metadata(kExtensionMetadataKey)) {
    Expected<GeoArrowMetadata> metadata = read_geoarrow_metadata(*text);
    if (!metadata) return std::move(metadata).error();
    resolved.metadata = std::move(metadata).value();
  }
  return resolved;
}

std::string dimension_text(Dimension d) {
  switch (d) {
    case Dimension::XY: return "XY";
    case Dimension::XYZ: return "XYZ";
    case Dimension::XYM: return "XYM";
    case Dimension::XYZM: return "XYZM";
  }
  return "?";
}

// Example: an XY separated Polygon with Spherical edges gives "Polygon(XY, separated, edges:
// Spherical)". A crs is cut to kMaxQuotedBytes, ending in "..." when cut.
std::string geoarrow_type_to_string(const GeoArrowType& t) {
  std::string out = geometry_text(t.geometry);
  out += '(';
  out += dimension_text(t.dimension);
  out += t.coords == CoordLayout::Separated ? ", separated" : ", interleaved";
  if (t.metadata.crs) out.append(", crs: ").append(cut_text(*t.metadata.crs));
  if (t.metadata.edges) out.append(", edges: ").append(edges_text(*t.metadata.edges));
  return out + ")";
}

}  // namespace facetloom::arrow
