/*
 * Carries one C call from Arrow input to Arrow output. polygonize_arrow checks the pointers,
 * imports the schema, then takes ownership of the input array and imports it. read_arrow_input
 * then resolves the GeoArrow metadata and reads segments through the line-string reader or the
 * list fallback. The pipeline runs under run_trapped, and export_output turns the polygons into a
 * geoarrow.polygon array whose field carries the input's metadata. Error values map to a status by
 * kind, and the outputs are written only when the whole path succeeds.
 */
#include "ffi/polygonize_arrow.h"

#include <memory>
#include <utility>
#include <vector>

#include "arrow_api/array_export.h"
#include "arrow_api/array_import.h"
#include "arrow_api/geoarrow_linestring.h"
#include "arrow_api/geoarrow_polygon.h"
#include "arrow_api/geoarrow_type.h"
#include "arrow_api/message_text.h"
#include "arrow_api/schema_import.h"
#include "errors/trap.h"
#include "ffi/list_readers.h"

namespace facetloom {
namespace {

using arrow::ArrayData;
using arrow::Field;
using arrow::GeoArrowMetadata;

// The metadata record of the input: from the resolved line-string type, or,
// without a recognised GeoArrow name, straight from the extension metadata.
Expected<GeoArrowMetadata> resolve_input_type(const Field& field) {
  // A recognised extension name must resolve to an XY line string; only then is its metadata
  // record passed on to the output.
  const std::string* name = field.find_metadata(arrow::kExtensionNameKey);
  if (name != nullptr) {
    if (std::optional<arrow::GeometryType> geometry = arrow::recognised_extension(*name)) {
      Expected<arrow::GeoArrowType> type = arrow::resolve_geoarrow_type(field, *geometry);
      if (!type) return std::move(type).error();
      if (type->geometry != arrow::GeometryType::LineString) {
        return PolygonizeError::invalid_argument_type(arrow::cut_text(field.name), "geoarrow.linestring",
                                                      arrow::geoarrow_type_to_string(*type));
      }
      if (type->dimension != arrow::Dimension::XY) {
        return PolygonizeError::unsupported_option_combination(
            "GeoArrow polygonization currently supports XY coordinates only, got " +
            arrow::dimension_text(type->dimension));
      }
      return std::move(type->metadata);
    }
  }
  // Reached with no extension name or an unrecognised one: only the metadata text is read, and if
  // that is absent an empty record is used.
  const std::string* text = field.find_metadata(arrow::kExtensionMetadataKey);
  if (text == nullptr) return GeoArrowMetadata{};
  return arrow::read_geoarrow_metadata(*text);
}

// One segment per consecutive coordinate pair of each row, z 0 and line id 0.
std::vector<Segment> segments_of(const arrow::LineStringArray& lines) {
  std::vector<Segment> segments;
  segments.reserve(static_cast<std::size_t>(lines.segment_count()));
  for (std::int64_t r = 0; r < lines.rows(); ++r) {
    if (!lines.is_valid(r)) continue;
    const std::int64_t end = lines.end(r);
    // A valid row of n points gives n - 1 segments, all with z 0 and line id 0.
    for (std::int64_t k = lines.begin(r) + 1; k < end; ++k) {
      segments.push_back(Segment{lines.x(k - 1), lines.y(k - 1), 0.0, lines.x(k), lines.y(k), 0.0, 0});
    }
  }
  return segments;
}

Expected<std::vector<Segment>> read_segments(const ArrayData& array, const Field& field) {
  Expected<arrow::LineStringArray> lines = arrow::read_linestring_array(array, field);
  if (lines) return segments_of(*lines);

  const std::string* name = field.find_metadata(arrow::kExtensionNameKey);
  // Only inputs with no extension name, or named "ogc.geoarrow.linestring", fall back to the list
  // readers; any other name returns the line-string reader's own error.
  if (name != nullptr && *name != "ogc.geoarrow.linestring") return std::move(lines).error();

  std::vector<Segment> segments;
  Status status;
  if (array.type->id == arrow::TypeId::List) {
    status = segments_from_list_array(array, segments);
  } else if (array.type->id == arrow::TypeId::LargeList) {
    status = segments_from_large_list_array(array, segments);
  } else {
    return PolygonizeError::arrow_error(
        "Failed to convert input array to LineStringArray and fallback failed. DataType: " +
        arrow::type_to_string(*array.type) + ", Field: " + arrow::field_to_string(field) + ".");
  }
  // On a list-reader error, the segments it appended are dropped along with the local vector.
  if (status) return std::move(*status);
  return segments;
}

FfiStatus export_output(std::vector<OutputPolygon>&& polygons, const GeoArrowMetadata& metadata,
                        ArrowArray* out_array, ArrowSchema* out_schema) {
  // The polygon records are released as soon as the columns are built, before validation and
  // export.
  arrow::PolygonColumns columns = arrow::build_polygon_columns(polygons);
  polygons.clear();
  polygons.shrink_to_fit();
  arrow::validate_polygon_columns(columns);
  const Field field = arrow::polygon_field(metadata);

  ArrowArray exported;
  arrow::export_array(arrow::polygon_export_array(std::move(columns)), &exported);
  ArrowSchema exported_schema;
  // If the schema export fails, the array already exported is released here, and out_array and
  // out_schema are left untouched.
  if (Status failed = arrow::export_field(field, &exported_schema)) {
    exported.release(&exported);
    return kStatusSchemaExportFailed;
  }
  *out_array = exported;
  *out_schema = exported_schema;
  return kStatusOk;
}

}  // namespace

Expected<ArrowInput> read_arrow_input(const ArrayData& array, const Field& field) {
  Expected<GeoArrowMetadata> metadata = resolve_input_type(field);
  if (!metadata) return std::move(metadata).error();
  // Any edges value present in the metadata is refused, so only metadata that leaves edges unset
  // gets through.
  if (metadata->edges) {
    return PolygonizeError::unsupported_option_combination("GeoArrow polygonization supports planar edges only, got " +
                                                           arrow::edges_text(*metadata->edges));
  }
  Expected<std::vector<Segment>> segments = read_segments(array, field);
  if (!segments) return std::move(segments).error();
  return ArrowInput{std::move(segments).value(), std::move(metadata).value()};
}

FfiStatus polygonize_arrow(ArrowArray* in_array, ArrowSchema* in_schema, ArrowArray* out_array,
                           ArrowSchema* out_schema, PolygonizerOptions options, Pipeline pipeline) {
  // This check runs before any import, so on status 1 the caller still owns the input array.
  if (in_array == nullptr || in_schema == nullptr || out_array == nullptr || out_schema == nullptr) {
    return kStatusNullOrOptions;
  }

  // The schema is only read; a failed import leaves the array with the caller.
  Expected<Field> field = arrow::import_field(in_schema);
  if (!field) return kStatusImportFailed;
  // An array already released has nothing to take over and is never called through.
  if (in_array->release == nullptr) return kStatusImportFailed;

  // From here on the library owns the input array: dropping `holder` (and
  // the imported data that shares it) releases it exactly once.
  auto holder = std::make_shared<arrow::ImportedArray>(in_array);
  Expected<ArrayData> array = arrow::import_array(std::move(holder), *field);
  if (!array) return kStatusImportFailed;

  Expected<ArrowInput> input = read_arrow_input(*array, *field);
  // Read errors map to a status by kind, and the input array is released when the imported data
  // goes out of scope.
  if (!input) return status_for_error(input.error().kind);

  // Only the pipeline runs under this inner trap; failures during import, reading or export
  // propagate to the export's outer trap.
  Expected<PolygonizeResult> result = run_trapped(
      [&] { return pipeline(std::move(input->segments), options); });
  if (!result) return status_for_error(result.error().kind);

  // The metadata resolved from the input field goes onto the output field.
  return export_output(std::move(result->polygons), input->metadata, out_array, out_schema);
}

}  // namespace facetloom
