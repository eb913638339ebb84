// Status codes and ownership of the input on every path through the input
// half: imports, type dispatch, the GeoArrow reader and the list readers.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "ffi_call.h"

namespace ffi_test {
namespace {

// Quiet NaN serves two roles in the cases: read by a row it must give status 7, and placed where
// no row reaches (behind null rows or past the last offset) it must leave the status at 0, which
// shows that value was never read.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using SchemaMaker = std::function<std::unique_ptr<SchemaNode>()>;
using ArrayMaker = std::function<std::unique_ptr<ArrayNode>()>;

// One row of the parameterised table below; the makers build fresh Arrow structures on each call,
// because every run may release or zero the array it was given.
struct InputCase {
  const char* name;
  SchemaMaker make_schema;
  ArrayMaker make_array;
  // The exact code the export must return; 0 is success and is the only value for which the
  // outputs are expected to be filled.
  std::int32_t status;
  bool taken_over;  // false: the failure comes before the array is taken over
};

// One row (0,0)-(1,0)-(1,1) as a List<Struct<x, y>>.
std::unique_ptr<ArrayNode> one_line() {
  // Offsets {0, 3} make one row over all three coordinates, so a list reader yields two segments
  // from it.
  return list_array<std::int32_t>({0, 3}, xy_struct({0, 1, 1}, {0, 0, 1}));
}

// Three double columns of two values each give one two-point row whose struct has x, y and a third
// column; the cases pair it with xyz_schema and expect 9 both with and without the line-string
// name.
std::unique_ptr<ArrayNode> xyz_line() {
  std::vector<std::unique_ptr<ArrayNode>> cols;
  cols.push_back(f64_array({0, 1}));
  cols.push_back(f64_array({0, 0}));
  cols.push_back(f64_array({0, 0}));
  return list_array<std::int32_t>({0, 2}, struct_array(2, std::move(cols)));
}

// The metadata argument lets the same three-column schema stand as a GeoArrow line string
// (kLineStringName) or as a plain list ({}).
std::unique_ptr<SchemaNode> xyz_schema(const Pairs& metadata) {
  return schema("+l", "lines",
                fields(schema("+s", "item", fields(schema("g", "x"), schema("g", "y"), schema("g", "z")))),
                metadata);
}

// `rows` LargeList rows over all of 2^59 declared coordinates each, with a
// null row between each two whose offsets run backwards. Columns of 2^59
// values could lie in memory; their segments could not.
std::unique_ptr<ArrayNode> huge_rows(int rows) {
  // 2^59 coordinates of two doubles take 2^63 bytes, and a row over them has 2^59 - 1 segments; at
  // six doubles plus a line id, at least 48 bytes each, that is about 3 * 2^63 bytes, past what a
  // 64-bit size can hold.
  constexpr std::int64_t kCoords = std::int64_t{1} << 59;
  auto coords = xy_struct({0}, {0});
  // Only the declared lengths grow; the columns still hold one value each, so these cases pass
  // only if the export stops before reading any coordinate.
  coords->array.length = kCoords;
  for (auto& column : coords->children) column->array.length = kCoords;
  std::vector<std::int64_t> offsets{0};
  std::vector<bool> valid;
  for (int r = 0; r < rows; ++r) {
    // Between two valid rows a null row steps its end offset back to 0; for rows = 3 the offsets
    // are {0, 2^59, 0, 2^59, 0, 2^59} with validity {true, false, true, false, true}.
    if (r > 0) {
      offsets.push_back(0);
      valid.push_back(false);
    }
    offsets.push_back(kCoords);
    valid.push_back(true);
  }
  return list_array<std::int64_t>(offsets, std::move(coords), valid);
}

// A small array whose valid rows all span the same 1000 coordinates: null
// rows whose offsets run backwards separate them, so that 1,000,000 rows
// (16 MB of offsets) would read about 5 * 10^8 segments.
template <typename Offset>
std::unique_ptr<ArrayNode> overlapping_rows() {
  // Offsets run {0, 1000, 0, 1000, ...}: the 500,000 even rows are valid and each span coordinates
  // 0 to 1000, giving 999 segments each, about 5 * 10^8 in all, while every odd null row steps
  // back to 0.
  constexpr int kRows = 1'000'000;
  constexpr Offset kCoords = 1000;
  std::vector<double> xs(kCoords), ys(kCoords, 0.0);
  // x alternates 0, 1, 0, 1 along y = 0, so no two consecutive coordinates coincide.
  for (Offset i = 0; i < kCoords; ++i) xs[static_cast<std::size_t>(i)] = static_cast<double>(i % 2);
  std::vector<Offset> offsets{0};
  std::vector<bool> valid;
  for (int r = 0; r < kRows; ++r) {
    const bool row_valid = r % 2 == 0;
    offsets.push_back(row_valid ? kCoords : 0);
    valid.push_back(row_valid);
  }
  return list_array<Offset>(offsets, xy_struct(xs, ys), valid);
}

// Clearing a child's release callback marks that child as already released; the case expects
// status 2 after the parent array has been taken over and released once.
std::unique_ptr<ArrayNode> with_released_child(std::unique_ptr<ArrayNode> a) {
  a->children[0]->array.release = nullptr;
  return a;
}

// Held in a function-local static so that ValuesIn and the name generator read one table built
// once; the makers inside run anew for each test.
const std::vector<InputCase>& input_cases() {
  static const std::vector<InputCase> cases = {
      // Schema import failures leave the array with the caller.
      {"unknown_format", [] { return schema("+q", "lines"); }, one_line, 2, false},
      {"list_without_child", [] { return schema("+l", "lines"); }, one_line, 2, false},
      {"released_schema_child",
       [] {
         // Only the list's child schema is marked released; the root schema keeps its callback, so
         // the failure has to be found while walking the children.
         auto s = xy_list_schema();
         s->children[0]->schema.release = nullptr;
         return s;
       },
       one_line, 2, false},
      {"cyclic_schema",
       [] {
         // The child pointer is turned back at the root, so walking the tree revisits the root
         // forever unless repeats are detected; the case expects 2 with the array left to the
         // caller.
         auto s = schema("+l", "lines", fields(schema("g", "item")));
         s->child_ptrs[0] = &s->schema;  // a list of itself
         return s;
       },
       one_line, 2, false},
      // Pair counts that claim far more pairs than follow them fail before
      // any pair is read: each pair is charged to the text bound first.
      {"metadata_pair_count_beyond_its_pairs", [] { return xy_list_schema_with_huge_pair_count(false); }, one_line,
       2, false},
      {"column_metadata_pair_count_beyond_its_pairs", [] { return xy_list_schema_with_huge_pair_count(true); },
       one_line, 2, false},
      // Child counts no table could hold, or beyond the field bound (4096),
      // fail before any entry is read: the table behind them holds two.
      {"struct_child_count_beyond_its_children", xy_list_schema_with_huge_child_count, one_line, 2, false},
      {"struct_child_count_2_pow_62", [] { return xy_list_schema_with_child_count(std::int64_t{1} << 62); }, one_line,
       2, false},
      {"struct_child_count_2_pow_60", [] { return xy_list_schema_with_child_count(std::int64_t{1} << 60); }, one_line,
       2, false},
      {"struct_child_count_of_the_largest_table",
       [] { return xy_list_schema_with_child_count((std::int64_t{1} << 60) - 1); }, one_line, 2, false},
      {"struct_child_count_4097", [] { return xy_list_schema_with_child_count(4097); }, one_line, 2, false},
      {"schema_of_4097_fields", [] { return wide_struct_schema(4096); }, [] { return wide_struct_array(4096); }, 2,
       false},
      {"schema_of_4096_fields_imports_and_is_11", [] { return wide_struct_schema(4095); },
       [] { return wide_struct_array(4095); }, 11, true},
      // Texts that fields share count once per field, as copies would: 4095
      // columns sharing one 1 MiB name claim 4 GiB of names. Past the 32 MiB
      // of text a schema may hold, the import fails having copied none.
      {"columns_sharing_a_1mib_name", [] { return wide_struct_sharing(4095, SharedText::Name, 1 << 20); },
       [] { return wide_struct_array(4095); }, 2, false},
      {"columns_sharing_a_64kib_name", [] { return wide_struct_sharing(4095, SharedText::Name, 64 << 10); },
       [] { return wide_struct_array(4095); }, 2, false},
      {"4097_fields_sharing_a_64kib_name", [] { return wide_struct_sharing(4096, SharedText::Name, 64 << 10); },
       [] { return wide_struct_array(4096); }, 2, false},
      {"columns_sharing_metadata_with_a_1mib_value",
       [] { return wide_struct_sharing(4095, SharedText::MetadataValue, 1 << 20); },
       [] { return wide_struct_array(4095); }, 2, false},
      {"columns_sharing_32768_empty_metadata_pairs",
       [] { return wide_struct_sharing(4095, SharedText::MetadataPairs, 256 << 10); },
       [] { return wide_struct_array(4095); }, 2, false},
      {"columns_sharing_a_format_with_a_1mib_time_zone",
       [] { return wide_struct_sharing(4095, SharedText::TimeZone, 1 << 20); },
       [] { return wide_struct_array(4095); }, 2, false},
      // Below the bound shared texts import as before; the struct is no line input.
      {"16_columns_sharing_a_1mib_name_import", [] { return wide_struct_sharing(16, SharedText::Name, 1 << 20); },
       [] { return wide_struct_array(16); }, 11, true},
      {"16_columns_sharing_metadata_with_a_1mib_value_import",
       [] { return wide_struct_sharing(16, SharedText::MetadataValue, 1 << 20); },
       [] { return wide_struct_array(16); }, 11, true},
      {"8_columns_sharing_32768_empty_metadata_pairs_import",
       [] { return wide_struct_sharing(8, SharedText::MetadataPairs, 256 << 10); },
       [] { return wide_struct_array(8); }, 11, true},
      {"16_columns_sharing_a_format_with_a_1mib_time_zone_import",
       [] { return wide_struct_sharing(16, SharedText::TimeZone, 1 << 20); },
       [] { return wide_struct_array(16); }, 11, true},
      // Schemas that are not trees fail at the first schema listed again,
      // however many paths lead through it: as a tree, the tower's x column
      // alone would hold 2^31 - 1 fields.
      {"tower_listing_each_level_twice", [] { return xy_list_schema_with_repeated_tower(30); }, one_line, 2, false},
      {"item_listed_by_a_list_then_by_a_struct", [] { return item_shared_by_struct_and_list(false); }, one_line, 2,
       false},
      {"item_listed_by_a_struct_then_by_a_list", [] { return item_shared_by_struct_and_list(true); }, one_line, 2,
       false},
      // An empty format names no type.
      {"empty_format", [] { return schema("", "lines"); }, one_line, 2, false},
      {"empty_column_format",
       [] {
         // The C format field points into the node's own string, so after clearing that string it
         // is pointed at it again to make the x column's format read as empty.
         auto s = xy_list_schema();
         SchemaNode& x = *s->children[0]->children[0];
         x.format.clear();
         x.schema.format = x.format.c_str();
         return s;
       },
       one_line, 2, false},
      // Array import failures release the taken-over array.
      {"buffer_count", [] { return xy_list_schema(); },
       [] {
         // A list array carries two buffers, validity and offsets; declaring one must fail the
         // array import after take-over.
         auto a = one_line();
         a->array.n_buffers = 1;
         return a;
       },
       2, true},
      {"schema_array_mismatch", [] { return schema("g", "values"); }, one_line, 2, true},
      {"negative_length", [] { return xy_list_schema(); },
       [] {
         // A negative length is rejected before any buffer is read, with the array released once.
         auto a = one_line();
         a->array.length = -1;
         return a;
       },
       2, true},
      {"struct_child_shorter_than_struct", [] { return xy_list_schema(); },
       [] {
         // The struct claims three rows while its y column holds two, so the child is shorter than
         // its parent.
         std::vector<std::unique_ptr<ArrayNode>> cols;
         cols.push_back(f64_array({0, 1, 1}));
         cols.push_back(f64_array({0, 0}));
         return list_array<std::int32_t>({0, 3}, struct_array(3, std::move(cols)));
       },
       2, true},
      {"nulls_without_bitmap", [] { return xy_list_schema(); },
       [] {
         // One null is claimed on an array built with no validity flags, so there is nothing to
         // mark which row is null.
         auto a = one_line();
         a->array.null_count = 1;
         return a;
       },
       2, true},
      {"list_offsets_missing", [] { return xy_list_schema(); },
       [] {
         // The list's offsets are buffer 1 in the Arrow C layout; a null pointer there must fail
         // the import.
         auto a = one_line();
         a->buffers[1] = nullptr;
         return a;
       },
       2, true},
      {"released_child_array", [] { return xy_list_schema(); }, [] { return with_released_child(one_line()); }, 2, true},
      {"view_buffer_count_beyond_its_buffers", [] { return schema("vu", "names"); },
       utf8_view_array_with_huge_buffer_count, 2, true},
      // Sizes and offsets that no memory can back fail the import before any
      // memory is sized or any address computed from them. A view type's
      // buffer table is never copied: a count that memory could hold leaves
      // the column to fail as the honest one does (not a list: 11).
      {"view_with_its_own_buffer_count_is_11", [] { return schema("vu", "names"); },
       [] { return utf8_view_array(3); }, 11, true},
      {"view_buffer_count_2_pow_40_is_11", [] { return schema("vu", "names"); },
       [] { return utf8_view_array(kHostileCount); }, 11, true},
      {"view_buffer_table_beyond_memory_2_pow_60", [] { return schema("vu", "names"); },
       [] { return utf8_view_array(std::int64_t{1} << 60); }, 2, true},
      {"view_buffer_table_beyond_memory_2_pow_61", [] { return schema("vu", "names"); },
       [] { return utf8_view_array(std::int64_t{1} << 61); }, 2, true},
      {"four_points_unsliced_is_0", [] { return xy_list_schema(); },
       [] { return four_points_sliced_at<std::int32_t>(0, 0); }, 0, true},
      {"list_offsets_before_their_buffer", [] { return xy_list_schema(); },
       [] { return four_points_sliced_at<std::int32_t>((std::int64_t{1} << 62) - 1, 0); }, 2, true},
      {"list_offsets_wrapping_onto_their_buffer", [] { return xy_list_schema(); },
       [] { return four_points_sliced_at<std::int32_t>(std::int64_t{1} << 62, 0); }, 2, true},
      {"large_list_offsets_wrapping_onto_their_buffer", [] { return xy_list_schema("+L"); },
       [] { return four_points_sliced_at<std::int64_t>(std::int64_t{1} << 61, 0); }, 2, true},
      {"x_column_wrapping_onto_its_buffer", [] { return xy_list_schema(); },
       [] { return four_points_sliced_at<std::int32_t>(0, std::int64_t{1} << 61); }, 2, true},
      {"x_column_wrapping_onto_its_buffer_geoarrow", [] { return xy_list_schema("+l", kLineStringName); },
       [] { return four_points_sliced_at<std::int32_t>(0, std::int64_t{1} << 61); }, 2, true},

      // Type dispatch.
      {"other_geoarrow_type_is_6",
       [] {
         // A list of lists of x, y structs named as a GeoArrow polygon; the array puts one_line
         // under an outer row {0, 1}, one polygon of one ring, and the export answers 6 rather
         // than reading it.
         return schema("+l", "lines",
                       fields(schema("+l", "rings", fields(schema("+s", "vertices", fields(schema("g", "x"), schema("g", "y")))))),
                       {{"ARROW:extension:name", "geoarrow.polygon"}});
       },
       [] { return list_array<std::int32_t>({0, 1}, one_line()); }, 6, true},
      {"linestring_xyz_is_9", [] { return xyz_schema(kLineStringName); }, xyz_line, 9, true},
      {"linestring_interleaved_xyz_is_9",
       [] { return schema("+l", "lines", fields(schema("+w:3", "xyz", fields(schema("g", "xyz")))), kLineStringName); },
       [] {
         // A fixed-size list of three holding six doubles gives two xyz vertices, and finish sets
         // the length to those 2 vertices; the line-string offsets {0, 2} then cover both.
         auto inner = std::make_unique<ArrayNode>();
         inner->buffers = {nullptr};
         inner->children.push_back(f64_array({0, 0, 0, 1, 0, 0}));
         return list_array<std::int32_t>({0, 2}, finish(std::move(inner), 2));
       },
       9, true},
      {"spherical_edges_is_9",
       [] {
         // Spherical edges give 9 here and again in the next case, where the extension name is
         // absent, so the metadata is read whether or not the name is present.
         return xy_list_schema("+l", {{"ARROW:extension:name", "geoarrow.linestring"},
                                      {"ARROW:extension:metadata", R"({"edges":"spherical"})"}});
       },
       one_line, 9, true},
      {"spherical_edges_without_name_is_9",
       [] { return xy_list_schema("+l", {{"ARROW:extension:metadata", R"({"edges":"spherical"})"}}); }, one_line, 9,
       true},
      {"linestring_name_on_wrong_storage_is_11", [] { return schema("l", "ids", {}, kLineStringName); },
       [] { return i64_array({1, 2}); }, 11, true},
      {"linestring_with_bad_metadata_is_11",
       [] {
         // Only the edges value differs from the spherical case above, yet the status is 11 rather
         // than 9.
         return xy_list_schema("+l", {{"ARROW:extension:name", "geoarrow.linestring"},
                                      {"ARROW:extension:metadata", R"({"edges": "flat"})"}});
       },
       one_line, 11, true},
      {"metadata_not_json_is_11",
       [] { return xy_list_schema("+l", {{"ARROW:extension:metadata", "{not json"}}); }, one_line, 11, true},
      {"crs_nested_without_bound_is_11",
       [] {
         // 5000 opening brackets followed by 5000 closing ones nest the crs value 5000 deep; the
         // case expects 11 and a single release of the array.
         const std::string deep = "{\"crs\": " + std::string(5000, '[') + std::string(5000, ']') + "}";
         return xy_list_schema("+l", {{"ARROW:extension:metadata", deep}});
       },
       one_line, 11, true},
      {"unrecognised_extension_name_is_11",
       [] { return xy_list_schema("+l", {{"ARROW:extension:name", "my.lines"}}); }, one_line, 11, true},
      {"int64_without_name_is_11", [] { return schema("l", "ids"); }, [] { return i64_array({1, 2}); }, 11, true},
      {"fixed_size_list_without_name_is_11",
       [] { return schema("+w:2", "pairs", fields(schema("g", "item"))); },
       [] {
         // A fixed-size list of two over one x, y pair, with no extension name on the schema, must
         // be answered with 11.
         auto a = std::make_unique<ArrayNode>();
         a->buffers = {nullptr};
         a->children.push_back(f64_array({0, 1}));
         return finish(std::move(a), 1);
       },
       11, true},
      {"linestring_offsets_beyond_coordinates_is_11", [] { return xy_list_schema("+l", kLineStringName); },
       [] { return list_array<std::int32_t>({0, 4}, xy_struct({0, 1, 1}, {0, 0, 1})); }, 11, true},
      {"linestring_negative_offset_is_11", [] { return xy_list_schema("+l", kLineStringName); },
       [] { return list_array<std::int32_t>({-1, 2}, xy_struct({0, 1, 1}, {0, 0, 1})); }, 11, true},
      // Rows that declare more coordinates than any memory holds: the segment
      // vector cannot be sized, a failure outside the pipeline's trap (99).
      // Nothing is read, so the small buffers behind the declared lengths suffice.
      {"row_beyond_any_vector_is_99", [] { return xy_list_schema("+L", kLineStringName); },
       [] { return huge_rows(1); }, 99, true},
      // Offsets that decrease, under null rows too, are rejected before any
      // segment is counted or read.
      {"overlapping_huge_rows_are_11", [] { return xy_list_schema("+L", kLineStringName); },
       [] { return huge_rows(3); }, 11, true},
      {"linestring_overlapping_rows_are_11", [] { return xy_list_schema("+l", kLineStringName); },
       overlapping_rows<std::int32_t>, 11, true},
      {"linestring_large_overlapping_rows_are_11", [] { return xy_list_schema("+L", kLineStringName); },
       overlapping_rows<std::int64_t>, 11, true},
      {"linestring_decreasing_null_row_is_11", [] { return xy_list_schema("+l", kLineStringName); },
       [] { return list_array<std::int32_t>({0, 2, 1, 2}, xy_struct({0, 1}, {0, 0}), {true, false, true}); }, 11,
       true},
      {"linestring_nan_is_7_from_the_pipeline", [] { return xy_list_schema("+l", kLineStringName); },
       [] { return list_array<std::int32_t>({0, 2}, xy_struct({0, kNaN}, {0, 0})); }, 7, true},

      // The list readers.
      {"list_values_not_struct_is_5", [] { return schema("+l", "lines", fields(schema("g", "item"))); },
       [] { return list_array<std::int32_t>({0, 2}, f64_array({0, 1})); }, 5, true},
      {"three_columns_is_9", [] { return xyz_schema({}); }, xyz_line, 9, true},
      {"float32_x_is_6",
       [] { return schema("+l", "lines", fields(schema("+s", "item", fields(schema("f", "x"), schema("g", "y"))))); },
       [] {
         // x is stored as float32 while y is float64; the list reader wants doubles and the case
         // expects 6.
         std::vector<std::unique_ptr<ArrayNode>> cols;
         cols.push_back(f32_array({0, 1}));
         cols.push_back(f64_array({0, 0}));
         return list_array<std::int32_t>({0, 2}, struct_array(2, std::move(cols)));
       },
       6, true},
      {"negative_start_offset_is_5", [] { return xy_list_schema("+L"); },
       [] { return list_array<std::int64_t>({-1, 2}, xy_struct({0, 1}, {0, 0})); }, 5, true},
      {"negative_end_offset_is_5", [] { return xy_list_schema("+L"); },
       [] { return list_array<std::int64_t>({0, -2}, xy_struct({0, 1}, {0, 0})); }, 5, true},
      {"end_offset_beyond_columns_is_5", [] { return xy_list_schema(); },
       [] { return list_array<std::int32_t>({0, 3}, xy_struct({0, 1}, {0, 0})); }, 5, true},
      {"list_overlapping_rows_are_5", [] { return xy_list_schema(); }, overlapping_rows<std::int32_t>, 5, true},
      {"large_list_overlapping_rows_are_5", [] { return xy_list_schema("+L"); }, overlapping_rows<std::int64_t>, 5,
       true},
      {"decreasing_offsets_row_is_5", [] { return xy_list_schema(); },
       [] { return list_array<std::int32_t>({4, 2}, xy_struct({0, 1}, {0, 0})); }, 5, true},
      {"decreasing_offsets_under_a_null_row_is_5", [] { return xy_list_schema("+L"); },
       [] { return list_array<std::int64_t>({0, 2, 1, 2}, xy_struct({0, 1}, {0, 0}), {true, false, true}); }, 5,
       true},
      {"nan_is_7", [] { return xy_list_schema(); },
       [] { return list_array<std::int32_t>({0, 3}, xy_struct({0, 1, 1}, {0, 0, kNaN})); }, 7, true},
      {"infinity_in_large_list_is_7", [] { return xy_list_schema("+L"); },
       [] { return list_array<std::int64_t>({0, 2}, xy_struct({0, INFINITY}, {0, 0})); }, 7, true},

      // Rows that contribute nothing reach the pipeline with no segments.
      {"null_rows_with_negative_offsets_add_nothing", [] { return xy_list_schema("+L"); },
       [] { return list_array<std::int64_t>({-5, -1, 0}, xy_struct({kNaN}, {0}), {false, false}); }, 0, true},
      {"empty_rows_beyond_the_columns_add_nothing", [] { return xy_list_schema(); },
       [] { return list_array<std::int32_t>({0, 2, 4, 4}, xy_struct({0, 1}, {0, 0}), {true, false, true}); }, 0,
       true},
      {"one_point_rows_add_nothing", [] { return xy_list_schema("+l", kLineStringName); },
       [] { return list_array<std::int32_t>({0, 1, 1, 2}, xy_struct({0, kNaN}, {0, 0}), {true, true, false}); }, 0,
       true},
      {"empty_list", [] { return xy_list_schema(); },
       [] { return list_array<std::int32_t>({0}, xy_struct({}, {})); }, 0, true},
      {"ogc_name_falls_back_to_list_reader",
       [] { return xy_list_schema("+l", {{"ARROW:extension:name", "ogc.geoarrow.linestring"}}); },
       [] { return list_array<std::int32_t>({0, 2}, xy_struct({0, kNaN}, {0, 0})); }, 7, true},
  };
  return cases;
}

class InputStatus : public ::testing::TestWithParam<InputCase> {};

// Runs every table row through the same checks: the returned status, who owns the array
// afterwards, that the schema is untouched, and that outputs appear only on success.
TEST_P(InputStatus, StatusAndOwnership) {
  const InputCase& c = GetParam();
  auto s = c.make_schema();
  auto a = c.make_array();
  // Byte copies taken before the call; after it they show whether the caller's structures changed
  // at all.
  const ArrowArray before = a->array;
  const ArrowSchema schema_before = s->schema;
  Outputs out;

  EXPECT_EQ(call(*a, *s, out), c.status);

  if (c.taken_over) {
    // A taken-over array must reach its release callback once on every path, success and failure
    // alike.
    EXPECT_EQ(a->releases, 1) << "a taken-over array is released exactly once";
    EXPECT_TRUE(is_zeroed(a->array)) << "the caller's structure is zeroed on take-over";
  } else {
    EXPECT_EQ(a->releases, 0);
    // When the failure comes before take-over, the caller still owns the array, so the test
    // releases it itself to keep the release count right.
    EXPECT_EQ(std::memcmp(&a->array, &before, sizeof before), 0) << "the array stays with the caller";
    a->array.release(&a->array);
  }
  // The schema is only read: its release count stays 0 and its bytes stay as they were before the
  // call.
  EXPECT_EQ(s->releases, 0) << "the input schema is only read";
  EXPECT_EQ(std::memcmp(&s->schema, &schema_before, sizeof schema_before), 0);
  // On success both outputs carry release callbacks, and out.release frees what the export
  // produced.
  if (c.status == 0) {
    EXPECT_NE(out.array.release, nullptr);
    EXPECT_NE(out.schema.release, nullptr);
    out.release();
  } else {
    EXPECT_TRUE(out.untouched()) << "outputs are written only on success";
  }
}

// GoogleTest requires each parameter name to be unique and made of letters, digits and
// underscores, which every case name in the table keeps.
INSTANTIATE_TEST_SUITE_P(Cases, InputStatus, ::testing::ValuesIn(input_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// An array whose release callback is already null counts as released: the export returns 2 and
// never calls through it, so the release count stays 0.
TEST(InputOwnership, AlreadyReleasedArrayIsNeverCalledThrough) {
  auto s = xy_list_schema();
  auto a = one_line();
  a->array.release = nullptr;
  Outputs out;
  EXPECT_EQ(call(*a, *s, out), 2);
  EXPECT_EQ(a->releases, 0);
  EXPECT_TRUE(out.untouched());
}

// With the schema marked released the import fails with 2 before the array is taken, so the array
// keeps its callback and the test releases it.
TEST(InputOwnership, AlreadyReleasedSchemaFailsWithoutTakingTheArray) {
  auto s = xy_list_schema();
  auto a = one_line();
  s->schema.release = nullptr;
  Outputs out;
  EXPECT_EQ(call(*a, *s, out), 2);
  EXPECT_EQ(a->releases, 0);
  EXPECT_NE(a->array.release, nullptr);
  a->array.release(&a->array);
}

// Null pointers and unusable options fail before any Arrow structure is touched.
TEST(InputOwnership, NullPointersAndBadOptionsLeaveEverythingWithTheCaller) {
  auto s = xy_list_schema();
  auto a = one_line();
  const ArrowArray before = a->array;
  Outputs out;
  PolygonizeFfiOptions opts{};

  EXPECT_EQ(polygonize_ffi(&a->array, &s->schema, &out.array, &out.schema, nullptr), 1);
  EXPECT_EQ(polygonize_ffi(nullptr, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(polygonize_ffi(nullptr, &s->schema, &out.array, &out.schema, &opts), 1);
  EXPECT_EQ(polygonize_ffi(&a->array, nullptr, &out.array, &out.schema, &opts), 1);
  EXPECT_EQ(polygonize_ffi(&a->array, &s->schema, nullptr, &out.schema, &opts), 1);
  EXPECT_EQ(polygonize_ffi(&a->array, &s->schema, &out.array, nullptr, &opts), 1);

  const std::string not_utf8 = "{\"input_profile_id\": \"\xff\"}";
  const std::string truncated_utf8 = "{\"input_profile_id\": \"\xc3\"}";
  const std::string surrogate = "{\"input_profile_id\": \"\xed\xa0\x80\"}";
  // The empty text, an object followed by stray text, and the three byte strings named above are
  // each refused with status 1, before the array is touched.
  for (const std::string& text : {std::string(), std::string("{} x"), not_utf8, truncated_utf8, surrogate}) {
    EXPECT_EQ(call_json(*a, *s, out, text), 1) << text;
  }
  // A null options text with a length of 2 must also return 1 without touching any Arrow
  // structure.
  EXPECT_EQ(polygonize_with_options_ffi(&a->array, &s->schema, &out.array, &out.schema, nullptr, 2), 1);

  // After all these calls the array was neither released nor changed and the outputs were never
  // written; only then does the test release the array once.
  EXPECT_EQ(a->releases, 0);
  EXPECT_EQ(s->releases, 0);
  EXPECT_EQ(std::memcmp(&a->array, &before, sizeof before), 0);
  EXPECT_TRUE(out.untouched());
  a->array.release(&a->array);
}

// Three calls in a row with no result outstanding must all return quietly; the test passes as long
// as none of them crashes.
TEST(InputOwnership, ResultFreeDoesNothing) {
  for (int i = 0; i < 3; ++i) polygonize_result_free();
}

}  // namespace
}  // namespace ffi_test
