/*
 * Turns output polygons into GeoArrow polygon columns and exports them. build_polygon_columns
 * first counts rings and vertices so each vector is reserved once, then appends each ring closed
 * and records cumulative offsets. validate_polygon_columns rechecks the offset rules.
 * polygon_field describes the schema, and polygon_export_array moves the vectors into an array
 * tree of the same shape. Each offset vector starts with a single 0, so n polygons have n + 1
 * polygon offsets.
 */
#include "arrow_api/geoarrow_polygon.h"

#include <limits>
#include <stdexcept>

namespace facetloom::arrow {
namespace {

// Offsets are int32, so no running count may exceed the int32 maximum.
constexpr std::size_t kMaxOffset = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());

// Every offset passes through here, so an overflow throws instead of wrapping to a negative
// offset.
std::int32_t checked_offset(std::size_t value) {
  if (value > kMaxOffset) throw std::length_error("polygon output exceeds 32-bit offsets");
  return static_cast<std::int32_t>(value);
}

// Only x and y are compared, since only they are written. A one-vertex ring counts as open and
// becomes two vertices. front() is undefined on an empty ring, so callers pass only non-empty
// rings.
bool needs_closing(const Ring& ring) {
  const Coord3& a = ring.front();
  const Coord3& b = ring.back();
  return ring.size() < 2 || a.x != b.x || a.y != b.y;
}

void append_ring(PolygonColumns& out, const Ring& ring) {
  for (const Coord3& c : ring) {
    out.x.push_back(c.x);
    out.y.push_back(c.y);
  }
  if (needs_closing(ring)) {
    out.x.push_back(ring.front().x);
    out.y.push_back(ring.front().y);
  }
  // The ring offset is the running vertex count after this ring: open rings of 4 and 3 vertices
  // give offsets 0, 5, 9.
  out.ring_offsets.push_back(checked_offset(out.x.size()));
}

Field float64_field(const char* name) {
  Field f;
  f.name = name;
  f.nullable = false;
  f.type.id = TypeId::Float64;
  return f;
}

}  // namespace

PolygonColumns build_polygon_columns(const std::vector<OutputPolygon>& polygons) {
  PolygonColumns out;
  std::size_t rings = 0, vertices = 0;
  for (const OutputPolygon& p : polygons) {
    if (p.exterior.empty()) continue;
    rings += 1 + p.holes.size();
    // The +1 per ring leaves room for a closing vertex. Empty holes are counted too, so these
    // totals are upper bounds.
    vertices += p.exterior.size() + 1;
    for (const Ring& h : p.holes) vertices += h.size() + 1;
  }
  out.polygon_offsets.reserve(polygons.size() + 1);
  out.ring_offsets.reserve(rings + 1);
  out.x.reserve(vertices);
  out.y.reserve(vertices);

  for (const OutputPolygon& p : polygons) {
    if (!p.exterior.empty()) {
      append_ring(out, p.exterior);
      for (const Ring& h : p.holes) {
        if (!h.empty()) append_ring(out, h);
      }
    }
    // This runs for every polygon, including one skipped for an empty exterior. That polygon then
    // spans zero rings, and output rows stay aligned with input polygons.
    out.polygon_offsets.push_back(checked_offset(out.ring_offsets.size() - 1));
  }
  return out;
}

void validate_polygon_columns(const PolygonColumns& c) {
  auto check = [](const std::vector<std::int32_t>& offsets, std::size_t child_length) {
    if (offsets.empty() || offsets.front() != 0) throw std::logic_error("offsets must start at 0");
    for (std::size_t i = 1; i < offsets.size(); ++i) {
      if (offsets[i] < offsets[i - 1]) throw std::logic_error("offsets must not decrease");
    }
    if (static_cast<std::size_t>(offsets.back()) != child_length) throw std::logic_error("offsets must end at the child length");
  };
  // Polygon offsets index rings and ring offsets index vertices, so each level's last offset must
  // equal the next level's length.
  check(c.polygon_offsets, c.ring_offsets.size() - 1);
  check(c.ring_offsets, c.x.size());
  if (c.x.size() != c.y.size()) throw std::logic_error("x and y must have equal lengths");
}

// The nesting matches polygon_export_array: a geometry list of rings lists of a vertices struct of
// x and y. Only the outer level is nullable.
Field polygon_field(const GeoArrowMetadata& metadata) {
  Field vertices;
  vertices.name = "vertices";
  vertices.nullable = false;
  vertices.type.id = TypeId::Struct;
  vertices.type.children = {float64_field("x"), float64_field("y")};

  Field rings;
  rings.name = "rings";
  rings.nullable = false;
  rings.type.id = TypeId::List;
  rings.type.children = {std::move(vertices)};

  Field geometry;
  geometry.name = "geometry";
  geometry.nullable = true;
  geometry.type.id = TypeId::List;
  geometry.type.children = {std::move(rings)};
  geometry.metadata.emplace_back(kExtensionNameKey, "geoarrow.polygon");
  if (std::optional<std::string> text = write_geoarrow_metadata(metadata)) {
    geometry.metadata.emplace_back(kExtensionMetadataKey, std::move(*text));
  }
  return geometry;
}

namespace {

// One level of the tree. Buffers are moved in one by one: a braced list would
// copy them, since initializer lists hold const elements.
ExportArray level(std::int64_t length, OwnedBuffer values) {
  ExportArray a;
  a.length = length;
  a.buffers.reserve(2);
  a.buffers.emplace_back(std::monostate{});  // no validity bitmap
  // The struct level gets only the validity slot; list and Float64 levels also carry their data
  // buffer as the second slot.
  if (!std::holds_alternative<std::monostate>(values)) a.buffers.push_back(std::move(values));
  return a;
}

}  // namespace

ExportArray polygon_export_array(PolygonColumns&& c) {
  // Lengths are taken before the vectors are moved out below. A list's length is its offset count
  // minus the leading 0.
  const auto vertex_count = static_cast<std::int64_t>(c.x.size());
  const auto ring_count = static_cast<std::int64_t>(c.ring_offsets.size()) - 1;
  const auto polygon_count = static_cast<std::int64_t>(c.polygon_offsets.size()) - 1;

  ExportArray vertices = level(vertex_count, std::monostate{});
  vertices.children.push_back(level(vertex_count, std::move(c.x)));
  vertices.children.push_back(level(vertex_count, std::move(c.y)));
  ExportArray rings = level(ring_count, std::move(c.ring_offsets));
  rings.children.push_back(std::move(vertices));
  ExportArray geometry = level(polygon_count, std::move(c.polygon_offsets));
  geometry.children.push_back(std::move(rings));
  return geometry;
}

}  // namespace facetloom::arrow
