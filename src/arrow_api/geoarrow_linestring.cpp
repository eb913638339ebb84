#include "arrow_api/geoarrow_linestring.h"

#include <string>

#include "arrow_api/message_text.h"

namespace facetloom::arrow {

Expected<LineStringArray> read_linestring_array(const ArrayData& array, const Field& field) {
  const std::string* name = field.find_metadata(kExtensionNameKey);
  if (name == nullptr) return PolygonizeError::arrow_error("Field has no GeoArrow extension name");
  if (*name != "geoarrow.linestring") {
    return PolygonizeError::arrow_error("Expected extension name \"geoarrow.linestring\", got " + quoted(*name));
  }
  Expected<GeoArrowType> type = resolve_geoarrow_type(field, GeometryType::LineString);
  if (!type) return std::move(type).error();

  LineStringArray out;
  out.rows_ = array.length;
  out.validity_ = validity_of(array);
  const ArrayData& coords = array.children[0];
  if (array.length > 0) {
    if (array.type->id == TypeId::List) {
      out.off32_ = static_cast<const std::int32_t*>(array.buffers[1]) + array.offset;
    } else {
      out.off64_ = static_cast<const std::int64_t*>(array.buffers[1]) + array.offset;
    }
  }
  const std::int64_t coord_count = coords.length;
  if (type->coords == CoordLayout::Separated) {
    const Float64Column xs = float64_column(coords, coords.children[0]);
    const Float64Column ys = float64_column(coords, coords.children[1]);
    out.xs_ = xs.values;
    out.ys_ = ys.values;
  } else {
    const std::int64_t n = coords.type->fixed_size;
    const double* base = coord_count > 0 ? float64_values(coords.children[0], coords.offset * n) : nullptr;
    out.xs_ = base;
    out.ys_ = base ? base + 1 : nullptr;
    out.stride_ = n;
  }

  // The interface carries no buffer sizes: every offset that will be read
  // must point inside the coordinates before any coordinate is read. The
  // offsets must not decrease, under null rows too: otherwise valid rows may
  // overlap, and a small array could declare more segments than any memory
  // holds. So the rows read are disjoint and their segments fewer than the
  // coordinates.
  for (std::int64_t r = 0; r < out.rows_; ++r) {
    const std::int64_t b = out.begin(r), e = out.end(r);
    if (e < b) {
      return PolygonizeError::arrow_error("LineString offsets decrease at row " + std::to_string(r) + ": " +
                                          std::to_string(b) + ".." + std::to_string(e));
    }
    if (!out.is_valid(r)) continue;
    if (b < 0 || e > coord_count) {
      return PolygonizeError::arrow_error("LineString offsets out of bounds at row " + std::to_string(r) + ": " +
                                          std::to_string(b) + ".." + std::to_string(e) + " of " +
                                          std::to_string(coord_count) + " coordinates");
    }
    if (e - b >= 2) out.segment_count_ += e - b - 1;
  }
  return out;
}

}  // namespace facetloom::arrow
