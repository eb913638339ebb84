// The error values of the input half, with their texts, which the C status
// hides: type dispatch, the XY and planar-edge checks, the fallback, the list
// readers' messages, and the choice of the x and y columns by name.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "../arrow_fixtures.h"
#include "arrow_api/message_text.h"
#include "arrow_api/schema_import.h"
#include "ffi/polygonize_arrow.h"

namespace ffi_test {
namespace {

using facetloom::ErrorKind;
using facetloom::Expected;
using facetloom::Segment;
using facetloom::arrow::kMaxSchemaFields;

// A quiet NaN, placed in coordinate columns to trigger the finite-coordinate check.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// This is the shared tail of every text-bound message, appended after "has its name", "has its
// metadata" or "has its format".
const std::string kBeyondTextBound = " beyond the 33554432 bytes of names, formats and metadata a schema may hold";

// Imports the fixtures as the exports do and reads them.
Expected<facetloom::ArrowInput> read(SchemaNode& s, std::unique_ptr<ArrayNode>& a) {
  // Each stage returns its error unchanged, so a case's expected text shows which stage refused:
  // schema import, array import, or the read itself.
  Expected<facetloom::arrow::Field> field = facetloom::arrow::import_field(&s.schema);
  if (!field) return std::move(field).error();
  // The holder is given only a pointer to the node's record; the caller's unique_ptr keeps the
  // ArrayNode alive for the whole call.
  auto holder = std::make_shared<facetloom::arrow::ImportedArray>(&a->array);
  Expected<facetloom::arrow::ArrayData> data = facetloom::arrow::import_array(std::move(holder), *field);
  if (!data) return std::move(data).error();
  return facetloom::read_arrow_input(*data, *field);
}

// Builds a Utf8 array with no validity bitmap. The offsets start at 0 and record where each value
// ends, and the data buffer holds all the values joined; for {"a", "b"} that gives offsets {0, 1,
// 2} and data "ab".
std::unique_ptr<ArrayNode> utf8_array(const std::vector<std::string>& values) {
  auto node = std::make_unique<ArrayNode>();
  std::vector<std::int32_t> offsets{0};
  std::string data;
  for (const std::string& v : values) {
    data += v;
    offsets.push_back(static_cast<std::int32_t>(data.size()));
  }
  // The three buffers are in Utf8 order: validity (none), int32 offsets, then the bytes.
  node->buffers = {nullptr, add_buffer(*node, offsets), add_buffer(*node, std::vector<char>(data.begin(), data.end()))};
  return finish(std::move(node), static_cast<std::int64_t>(values.size()));
}

// A two-column struct of the given formats (f64 "g", f32 "f", utf8 "u") under a List.
std::unique_ptr<ArrayNode> two_columns(const char* x_format, const char* y_format) {
  // Any format other than "f" or "u" yields an f64 column; each kind holds two entries, so both
  // columns match the struct length 2.
  auto column = [](const char* format) -> std::unique_ptr<ArrayNode> {
    if (std::string(format) == "f") return f32_array({0, 1});
    if (std::string(format) == "u") return utf8_array({"a", "b"});
    return f64_array({0, 1});
  };
  std::vector<std::unique_ptr<ArrayNode>> cols;
  cols.push_back(column(x_format));
  cols.push_back(column(y_format));
  // The offsets {0, 2} make one list row that spans both struct entries.
  return list_array<std::int32_t>({0, 2}, struct_array(2, std::move(cols)));
}

// This is the schema matching two_columns, with the columns named "x" and "y" so that columns are
// chosen by name.
std::unique_ptr<SchemaNode> two_column_schema(const char* x_format, const char* y_format) {
  return schema("+l", "lines", fields(schema("+s", "item", fields(schema(x_format, "x"), schema(y_format, "y")))));
}

// Each case builds its schema and array fresh and names the ErrorKind and text the read must fail
// with.
struct ErrorCase {
  const char* name;
  std::function<std::unique_ptr<SchemaNode>()> make_schema;
  std::function<std::unique_ptr<ArrayNode>()> make_array;
  ErrorKind kind;
  std::string text;  // the reason or text; for InvalidArgumentType "field|expected|actual"
  // When set, only the start of the text is compared, for messages that go on with longer debug
  // output.
  bool prefix_only = false;
};

// InvalidArgumentType carries its field, expected and actual parts in separate members; they are
// joined with '|' so that one string comparison covers every kind.
std::string text_of(const facetloom::PolygonizeError& e) {
  if (e.kind == ErrorKind::InvalidArgumentType) return e.field + "|" + e.expected + "|" + e.actual;
  return e.text;
}

// Every case must fail to read. The first case that reads successfully stops the test through
// ASSERT_FALSE, and the kind and text are then checked for each case.
TEST(InputErrors, KindAndTextOfEveryInputFailure) {
  // One row of two points, (0, 0) and (1, 0), under an int32-offset List.
  const auto one_line = [] { return list_array<std::int32_t>({0, 2}, xy_struct({0, 1}, {0, 0})); };
  // Three f64 columns of two entries each; the schema gives them the names x, y and z.
  const auto xyz = [] {
    std::vector<std::unique_ptr<ArrayNode>> cols;
    for (int i = 0; i < 3; ++i) cols.push_back(f64_array({0, 1}));
    return list_array<std::int32_t>({0, 2}, struct_array(2, std::move(cols)));
  };
  // Taking metadata lets the same three columns serve both as a plain list (three_columns) and as
  // a tagged line string (linestring_xyz), which fail with different texts.
  const auto xyz_schema = [](const Pairs& metadata) {
    return schema("+l", "lines",
                  fields(schema("+s", "item", fields(schema("g", "x"), schema("g", "y"), schema("g", "z")))),
                  metadata);
  };
  // xy_list_schema() whose x column is an Int32 with, as its dictionary,
  // the y column or (`cycle`) the root.
  const auto x_with_dictionary = [](bool cycle) {
    // The format string is owned by the node, so after reassigning it, schema.format must be
    // pointed at the new string again.
    auto s = xy_list_schema();
    SchemaNode& item = *s->children[0];
    SchemaNode& x = *item.children[0];
    x.format = "i";
    x.schema.format = x.format.c_str();
    // With cycle false, y's schema is reached twice, once as x's dictionary and once as item's
    // child 1, and the import reports it at the second meeting. With cycle true, the root itself
    // is listed again.
    x.schema.dictionary = cycle ? &s->schema : &item.children[1]->schema;
    return s;
  };
  // Cases are grouped by stage: schema and array import first, then type dispatch and the XY and
  // edge checks, the fallback, and last the list readers in the order of their checks.
  const std::vector<ErrorCase> cases = {
      // Imports: a pair count is charged at 8 bytes a pair before any pair
      // is read, so one that the text bound cannot hold fails at once; a
      // smaller one fails at the first pair that does not hold.
      {"metadata_pair_count_beyond_its_pairs", [] { return xy_list_schema_with_huge_pair_count(false); }, one_line,
       ErrorKind::ArrowError, "ArrowSchema field \"lines\" has its metadata" + kBeyondTextBound},
      {"column_metadata_pair_count_beyond_its_pairs", [] { return xy_list_schema_with_huge_pair_count(true); },
       one_line, ErrorKind::ArrowError, "ArrowSchema field \"x\" has its metadata" + kBeyondTextBound},
      {"metadata_pair_with_a_negative_key_length", [] { return xy_list_schema_with_pair_count(3, false); }, one_line,
       ErrorKind::ArrowError, "ArrowSchema metadata has a negative key length"},
      {"column_metadata_pair_with_a_negative_key_length", [] { return xy_list_schema_with_pair_count(1, true); },
       one_line, ErrorKind::ArrowError, "ArrowSchema metadata has a negative key length"},
      // Texts shared by 4095 columns count once per column: the import fails
      // at the column whose text passes the bound, quoting its name cut.
      {"columns_sharing_a_1mib_name", [] { return wide_struct_sharing(4095, SharedText::Name, 1 << 20); },
       [] { return wide_struct_array(4095); }, ErrorKind::ArrowError,
       "ArrowSchema field \"" + std::string(128, 'n') + "...\" has its name" + kBeyondTextBound},
      {"columns_sharing_metadata_with_a_1mib_value",
       [] { return wide_struct_sharing(4095, SharedText::MetadataValue, 1 << 20); },
       [] { return wide_struct_array(4095); }, ErrorKind::ArrowError,
       "ArrowSchema field \"c31\" has its metadata" + kBeyondTextBound},
      {"columns_sharing_32768_empty_metadata_pairs",
       [] { return wide_struct_sharing(4095, SharedText::MetadataPairs, 256 << 10); },
       [] { return wide_struct_array(4095); }, ErrorKind::ArrowError,
       "ArrowSchema field \"c15\" has its metadata" + kBeyondTextBound},
      {"columns_sharing_a_format_with_a_1mib_time_zone",
       [] { return wide_struct_sharing(4095, SharedText::TimeZone, 1 << 20); },
       [] { return wide_struct_array(4095); }, ErrorKind::ArrowError,
       "ArrowSchema field \"c31\" has its format" + kBeyondTextBound},
      // Child counts and field totals name the field that holds them; the
      // counts fail before any entry of the table (of two) is read.
      {"struct_child_count_beyond_its_children", xy_list_schema_with_huge_child_count, one_line,
       ErrorKind::ArrowError, "ArrowSchema field \"item\" claims 1099511627776 children, more than the 4096 fields a "
       "schema may hold"},
      {"struct_child_count_2_pow_62", [] { return xy_list_schema_with_child_count(std::int64_t{1} << 62); }, one_line,
       ErrorKind::ArrowError, "ArrowSchema field \"item\" claims 4611686018427387904 children, more than any memory "
       "holds"},
      {"struct_child_count_beyond_any_table", [] { return xy_list_schema_with_child_count(std::int64_t{1} << 60); },
       one_line, ErrorKind::ArrowError,
       "ArrowSchema field \"item\" claims 1152921504606846976 children, more than any memory holds"},
      {"struct_child_count_of_the_largest_table",
       [] { return xy_list_schema_with_child_count((std::int64_t{1} << 60) - 1); }, one_line, ErrorKind::ArrowError,
       "ArrowSchema field \"item\" claims 1152921504606846975 children, more than the 4096 fields a schema may hold"},
      {"struct_child_count_one_beyond_the_field_bound",
       [] { return xy_list_schema_with_child_count(kMaxSchemaFields + 1); }, one_line, ErrorKind::ArrowError,
       "ArrowSchema field \"item\" claims 4097 children, more than the 4096 fields a schema may hold"},
      {"one_field_beyond_the_field_bound", [] { return wide_struct_schema(kMaxSchemaFields); },
       [] { return wide_struct_array(kMaxSchemaFields); }, ErrorKind::ArrowError,
       "ArrowSchema field \"c4095\" is field 4097, beyond the 4096 fields a schema may hold"},
      {"fields_up_to_the_bound_import", [] { return wide_struct_schema(kMaxSchemaFields - 1); },
       [] { return wide_struct_array(kMaxSchemaFields - 1); }, ErrorKind::ArrowError,
       "Failed to convert input array to LineStringArray and fallback failed. DataType: Struct", true},
      // A schema listed again, as a child or as a dictionary, ends the walk
      // where it is met the second time.
      {"list_of_itself",
       [] {
         // A List whose only child pointer is set back to its own schema, so the walk meets
         // "lines" again as child 0.
         auto s = schema("+l", "lines", fields(schema("g", "item")));
         s->child_ptrs[0] = &s->schema;
         return s;
       },
       one_line, ErrorKind::ArrowError, "ArrowSchema field \"lines\" lists field \"lines\" again as child 0: a schema "
       "must be a tree"},
      {"tower_listing_each_level_twice", [] { return xy_list_schema_with_repeated_tower(30); }, one_line,
       ErrorKind::ArrowError, "ArrowSchema field \"x\" lists field \"x\" again as child 1: a schema must be a tree"},
      {"item_listed_by_a_list_then_by_a_struct", [] { return item_shared_by_struct_and_list(false); }, one_line,
       ErrorKind::ArrowError,
       "ArrowSchema field \"both\" lists field \"item\" again as child 1: a schema must be a tree"},
      {"item_listed_by_a_struct_then_by_a_list", [] { return item_shared_by_struct_and_list(true); }, one_line,
       ErrorKind::ArrowError,
       "ArrowSchema field \"lines\" lists field \"item\" again as child 0: a schema must be a tree"},
      {"column_listed_as_a_dictionary_then_by_its_struct", [&] { return x_with_dictionary(false); }, one_line,
       ErrorKind::ArrowError,
       "ArrowSchema field \"item\" lists field \"y\" again as child 1: a schema must be a tree"},
      {"root_listed_as_a_dictionary", [&] { return x_with_dictionary(true); }, one_line, ErrorKind::ArrowError,
       "ArrowSchema field \"x\" lists field \"lines\" again as its dictionary: a schema must be a tree"},
      {"empty_format", [] { return schema("", "lines"); }, one_line, ErrorKind::ArrowError,
       "Unsupported or invalid format string: \"\""},
      {"view_buffer_count_beyond_its_buffers", [] { return schema("vu", "names"); },
       utf8_view_array_with_huge_buffer_count, ErrorKind::ArrowError, "ArrowArray has nulls but no validity bitmap"},
      // Sizes and offsets that no memory can back name the field they are on.
      {"view_buffer_table_beyond_memory", [] { return schema("vu", "names"); },
       [] { return utf8_view_array(std::int64_t{1} << 60); }, ErrorKind::ArrowError,
       "ArrowArray field \"names\" claims 1152921504606846976 buffers, more than any memory holds"},
      {"view_buffer_table_that_memory_could_hold", [] { return schema("vu", "names"); },
       [] { return utf8_view_array((std::int64_t{1} << 60) - 1); }, ErrorKind::ArrowError,
       "Failed to convert input array to LineStringArray and fallback failed. DataType: Utf8View", true},
      {"list_offsets_beyond_memory", [] { return xy_list_schema(); },
       [] { return four_points_sliced_at<std::int32_t>((std::int64_t{1} << 62) - 1, 0); }, ErrorKind::ArrowError,
       "ArrowArray field \"lines\" at offset 4611686018427387903 with length 1 reaches 4-byte entries beyond any "
       "memory"},
      {"large_list_offsets_beyond_memory", [] { return xy_list_schema("+L"); },
       [] { return four_points_sliced_at<std::int64_t>(std::int64_t{1} << 61, 0); }, ErrorKind::ArrowError,
       "ArrowArray field \"lines\" at offset 2305843009213693952 with length 1 reaches 8-byte entries beyond any "
       "memory"},
      {"x_column_beyond_memory", [] { return xy_list_schema(); },
       [] { return four_points_sliced_at<std::int32_t>(0, std::int64_t{1} << 61); }, ErrorKind::ArrowError,
       "ArrowArray field \"x\" at offset 2305843009213693952 with length 4 reaches 8-byte entries "
       "beyond any memory"},
      // The last entries that can be addressed: 8-byte entries 0 .. 2^60 - 2
      // (offset + length = 2^60 - 2) import; one more does not. Nothing is
      // read: a column at the root is not a list.
      {"column_reaching_the_last_addressable_entry", [] { return schema("g", "values"); },
       [] {
         // Offset 2^60 - 4 with length 2 ends at entry 2^60 - 2, the last that imports. The read
         // then fails only because a column at the root is not a list.
         auto a = f64_array({0, 1});
         a->array.offset = (std::int64_t{1} << 60) - 4;
         return a;
       },
       ErrorKind::ArrowError, "Failed to convert input array to LineStringArray and fallback failed.", true},
      {"column_one_entry_beyond_memory", [] { return schema("g", "values"); },
       [] {
         auto a = f64_array({0, 1});
         // One entry further: offset 2^60 - 3 = 1152921504606846973 with length 2 reaches past the
         // addressable 8-byte entries, and the array import names the field "values".
         a->array.offset = (std::int64_t{1} << 60) - 3;
         return a;
       },
       ErrorKind::ArrowError,
       "ArrowArray field \"values\" at offset 1152921504606846973 with length 2 reaches 8-byte entries beyond "
       "any memory"},

      {"other_geoarrow_type",
       [] {
         // This is a List of Lists of x/y structs tagged geoarrow.polygon. The import accepts this
         // storage, but the read expects a line string and reports Polygon in the actual part.
         return schema("+l", "lines",
                       fields(schema("+l", "rings",
                                     fields(schema("+s", "vertices", fields(schema("g", "x"), schema("g", "y")))))),
                       {{"ARROW:extension:name", "geoarrow.polygon"}});
       },
       [] { return list_array<std::int32_t>({0, 1}, list_array<std::int32_t>({0, 2}, xy_struct({0, 1}, {0, 0}))); },
       ErrorKind::InvalidArgumentType, "lines|geoarrow.linestring|Polygon", true},
      // Same storage as a line string, yet another geometry type.
      {"multipoint_over_linestring_storage",
       [] { return xy_list_schema("+l", {{"ARROW:extension:name", "geoarrow.multipoint"}}); }, one_line,
       ErrorKind::InvalidArgumentType, "lines|geoarrow.linestring|MultiPoint", true},
      {"point",
       [] {
         // A struct of top-level x and y columns tagged geoarrow.point, reported as Point.
         return schema("+s", "pts", fields(schema("g", "x"), schema("g", "y")),
                       {{"ARROW:extension:name", "geoarrow.point"}});
       },
       [] { return xy_struct({0, 1}, {0, 0}); }, ErrorKind::InvalidArgumentType, "pts|geoarrow.linestring|Point", true},
      {"wkb", [] { return schema("z", "wkb", {}, {{"ARROW:extension:name", "geoarrow.wkb"}}); },
       [] {
         // A Binary ("z") array of one empty row: the offsets {0, 0}, an empty data buffer and no
         // validity bitmap.
         auto node = std::make_unique<ArrayNode>();
         node->buffers = {nullptr, add_buffer(*node, std::vector<std::int32_t>{0, 0}),
                          add_buffer(*node, std::vector<char>{})};
         return finish(std::move(node), 1);
       },
       ErrorKind::InvalidArgumentType, "wkb|geoarrow.linestring|Wkb", true},
      {"recognised_name_on_invalid_storage",
       [] { return schema("l", "ids", {}, {{"ARROW:extension:name", "geoarrow.point"}}); },
       [] { return i64_array({1, 2}); }, ErrorKind::ArrowError, "", true},
      {"linestring_xyz", [&] { return xyz_schema(kLineStringName); }, xyz,
       ErrorKind::UnsupportedOptionCombination,
       "GeoArrow polygonization currently supports XY coordinates only, got XYZ"},
      {"linestring_interleaved_xym",
       [] { return schema("+l", "lines", fields(schema("+w:3", "xym", fields(schema("g", "xym")))), kLineStringName); },
       [] {
         // For "+w:3" storage, the inner array has only an absent validity buffer and one child of
         // six doubles, which is two coordinates of three values each; the List row {0, 2} covers
         // both.
         auto inner = std::make_unique<ArrayNode>();
         inner->buffers = {nullptr};
         inner->children.push_back(f64_array({0, 0, 0, 1, 0, 0}));
         return list_array<std::int32_t>({0, 2}, finish(std::move(inner), 2));
       },
       ErrorKind::UnsupportedOptionCombination,
       "GeoArrow polygonization currently supports XY coordinates only, got XYM"},
      {"spherical_edges",
       [] {
         // The "edges" key in the extension metadata selects spherical edges, which the read
         // refuses with UnsupportedOptionCombination before reading any coordinates.
         return xy_list_schema("+l", {{"ARROW:extension:name", "geoarrow.linestring"},
                                      {"ARROW:extension:metadata", R"({"edges":"spherical"})"}});
       },
       one_line, ErrorKind::UnsupportedOptionCombination,
       "GeoArrow polygonization supports planar edges only, got Spherical"},
      {"vincenty_edges_on_a_plain_list",
       [] { return xy_list_schema("+L", {{"ARROW:extension:metadata", R"({"edges":"vincenty"})"}}); },
       [] { return list_array<std::int64_t>({0, 2}, xy_struct({0, 1}, {0, 0})); },
       ErrorKind::UnsupportedOptionCombination, "GeoArrow polygonization supports planar edges only, got Vincenty"},
      {"linestring_decreasing_under_a_null_row", [] { return xy_list_schema("+l", kLineStringName); },
       [] { return list_array<std::int32_t>({0, 2, 0, 2}, xy_struct({0, 1}, {0, 0}), {true, false, true}); },
       ErrorKind::ArrowError, "LineString offsets decrease at row 1: 2..0"},
      {"fallback_failed", [] { return schema("l", "ids"); }, [] { return i64_array({1, 2}); }, ErrorKind::ArrowError,
       "Failed to convert input array to LineStringArray and fallback failed. DataType: Int64, Field: Field { name: "
       "\"ids\"",
       true},

      // The list readers, in the order of their checks.
      {"values_not_struct", [] { return schema("+l", "lines", fields(schema("g", "item"))); },
       [] { return list_array<std::int32_t>({0, 2}, f64_array({0, 1})); }, ErrorKind::InvalidBufferShape,
       "List values must be Struct"},
      {"three_columns", [&] { return xyz_schema({}); }, xyz, ErrorKind::UnsupportedOptionCombination,
       "GeoArrow polygonization currently supports XY coordinates only, got 3 coordinate columns"},
      {"x_float32", [] { return two_column_schema("f", "g"); }, [] { return two_columns("f", "g"); },
       ErrorKind::InvalidArgumentType, "x|Float64|Float32"},
      {"y_utf8", [] { return two_column_schema("g", "u"); }, [] { return two_columns("g", "u"); },
       ErrorKind::InvalidArgumentType, "y|Float64|Utf8"},
      {"both_wrong_names_x", [] { return two_column_schema("u", "f"); }, [] { return two_columns("u", "f"); },
       ErrorKind::InvalidArgumentType, "x|Float64|Utf8"},
      {"negative_start", [] { return xy_list_schema("+L"); },
       [] { return list_array<std::int64_t>({-1, 2}, xy_struct({0, 1}, {0, 0})); }, ErrorKind::InvalidBufferShape,
       "Invalid start offset: cannot convert to usize"},
      {"negative_end", [] { return xy_list_schema("+L"); },
       [] { return list_array<std::int64_t>({0, -2}, xy_struct({0, 1}, {0, 0})); }, ErrorKind::InvalidBufferShape,
       "Invalid end offset: cannot convert to usize"},
      // Signs first; then the order of the offsets, null rows included.
      {"negative_end_before_decreasing", [] { return xy_list_schema("+L"); },
       [] { return list_array<std::int64_t>({3, -2}, xy_struct({0, 1}, {0, 0})); }, ErrorKind::InvalidBufferShape,
       "Invalid end offset: cannot convert to usize"},
      {"decreasing_under_a_null_row", [] { return xy_list_schema(); },
       [] { return list_array<std::int32_t>({0, 2, 0, 2}, xy_struct({0, 1}, {0, 0}), {true, false, true}); },
       ErrorKind::InvalidBufferShape, "Invalid offsets: list offsets must be non-decreasing"},
      {"end_beyond_columns", [] { return xy_list_schema(); },
       [] { return list_array<std::int32_t>({0, 3}, xy_struct({0, 1}, {0, 0})); }, ErrorKind::InvalidBufferShape,
       "Offset out of bounds for x/y coordinate arrays"},
      {"nan", [] { return xy_list_schema(); },
       [] { return list_array<std::int32_t>({0, 3}, xy_struct({0, 1, 1}, {0, 0, kNaN})); }, ErrorKind::InvalidGeometry,
       "NaN or Inf coordinates detected in list array"},
      {"nan_under_a_null_struct_element", [] { return xy_list_schema(); },
       [] {
         // The third point holds the NaN, and the struct validity bitmap marks it null. The
         // expected error shows that a null struct element does not exempt its coordinates from
         // the NaN check.
         auto values = xy_struct({0, 1, kNaN}, {0, 0, 0});
         values->buffers[0] = add_bitmap(*values, {true, true, false});
         // The null count is set to match the one cleared bit, so the bitmap and the count agree.
         values->array.null_count = 1;
         return list_array<std::int32_t>({0, 3}, std::move(values));
       },
       ErrorKind::InvalidGeometry, "NaN or Inf coordinates detected in list array"},
  };
  // The schema and array are built anew for each case, since some cases rewrite pointers inside
  // their fixtures.
  for (const ErrorCase& c : cases) {
    auto s = c.make_schema();
    auto a = c.make_array();
    Expected<facetloom::ArrowInput> input = read(*s, a);
    ASSERT_FALSE(input) << c.name;
    // The failure message prints the name of the kind that came back, so a mismatch shows both
    // kinds.
    EXPECT_EQ(input.error().kind, c.kind) << c.name << ": " << facetloom::error_kind_name(input.error().kind);
    const std::string text = text_of(input.error());
    // Prefix cases compare only the first c.text.size() bytes; a recognised-name case with an
    // empty text checks the kind alone.
    if (c.prefix_only) {
      EXPECT_EQ(text.substr(0, c.text.size()), c.text) << c.name << ": " << text;
    } else {
      EXPECT_EQ(text, c.text) << c.name;
    }
  }
}

// The text bound counts every byte of name and format, and of a metadata
// blob 4 bytes for its count, 64 for each pair and its keys and values: a
// field exactly at the bound imports, one byte more does not.
TEST(InputErrors, TextBoundCountsEveryByteOfNameFormatAndMetadata) {
  using facetloom::arrow::kMaxSchemaTextBytes;
  // Converts the int64 bound to size_t for the std::string length argument.
  const auto bytes = [](std::int64_t n) { return static_cast<std::size_t>(n); };
  // Each byte-count case only imports the schema; no array is read.
  struct Case {
    const char* name;
    std::function<std::unique_ptr<SchemaNode>()> make_schema;
    std::string error;  // empty: imports
  };
  // "g" takes one byte; an empty name none; one pair with an empty key 68 and its value.
  const Case cases[] = {
      {"name_at_the_bound", [&] { return schema("g", std::string(bytes(kMaxSchemaTextBytes - 1), 'n')); }, ""},
      {"name_one_byte_beyond",
       [&] { return schema("g", std::string(bytes(kMaxSchemaTextBytes), 'n')); },
       "ArrowSchema field \"" + std::string(128, 'n') + "...\" has its name" + kBeyondTextBound},
      {"metadata_at_the_bound",
       [&] { return schema("g", "", {}, {{"", std::string(bytes(kMaxSchemaTextBytes - 69), 'v')}}); }, ""},
      {"metadata_one_byte_beyond",
       [&] { return schema("g", "", {}, {{"", std::string(bytes(kMaxSchemaTextBytes - 68), 'v')}}); },
       "ArrowSchema field \"\" has its metadata" + kBeyondTextBound},
      {"format_beyond",
       [&] { return schema("tsu:" + std::string(bytes(kMaxSchemaTextBytes), 'z'), "t"); },
       "ArrowSchema field \"t\" has its format" + kBeyondTextBound},
  };
  // Cases with an empty error must import and keep their texts whole; the others must fail with
  // exactly the given text.
  for (const Case& c : cases) {
    auto s = c.make_schema();
    Expected<facetloom::arrow::Field> field = facetloom::arrow::import_field(&s->schema);
    if (c.error.empty()) {
      // On an unexpected failure, the message shows the first 200 bytes of the error text.
      ASSERT_TRUE(field) << c.name << ": " << field.error().text.substr(0, 200);
      EXPECT_EQ(field->name, s->name) << c.name;
      // Only the metadata case has pairs; it checks that the value came through at its full
      // length.
      if (!s->metadata.empty()) {
        ASSERT_EQ(field->metadata.size(), 1u) << c.name;
        EXPECT_EQ(field->metadata[0].second.size(), bytes(kMaxSchemaTextBytes - 69)) << c.name;
      }
    } else {
      ASSERT_FALSE(field) << c.name;
      EXPECT_EQ(field.error().text, c.error) << c.name;
    }
  }
}

// Messages quote names, formats and values cut to 128 bytes, and the debug
// texts of types and fields stop at 4096 bytes, however long the schema's
// texts and however many fields hold them.
TEST(InputErrors, MessagesQuoteTextsCutToABoundedLength) {
  // This is how a long name appears in a message: its first 128 bytes followed by "...".
  const std::string n128 = std::string(128, 'n') + "...";
  // One MiB of 'n', far beyond the 128 bytes a message quotes.
  const std::string mib(1 << 20, 'n');
  const auto one_line = [] { return list_array<std::int32_t>({0, 2}, xy_struct({0, 1}, {0, 0})); };
  // A max_size of 0 means the whole text must equal prefix; otherwise the text must start with
  // prefix and be at most max_size bytes long.
  struct Case {
    const char* name;
    std::function<std::unique_ptr<SchemaNode>()> make_schema;
    std::function<std::unique_ptr<ArrayNode>()> make_array;
    std::string prefix;
    std::size_t max_size;
  };
  // The 4200 cap allows one type debug text of up to 4096 bytes plus the message around it; 9000
  // allows the fallback message, which carries both a DataType and a Field text.
  const Case cases[] = {
      {"schema_listed_again",
       [&] {
         // The root is named with 1 MiB and its child points back to itself, so both names quoted
         // in the message are the same cut text.
         auto s = schema("+l", mib, fields(schema("g", "item")));
         s->child_ptrs[0] = &s->schema;
         return s;
       },
       one_line,
       "ArrowSchema field \"" + n128 + "\" lists field \"" + n128 + "\" again as child 0: a schema must be a tree",
       0},
      {"struct_and_array_disagree_on_columns", [] { return wide_struct_sharing(64, SharedText::Name, 256 << 10); },
       [] { return wide_struct_array(63); }, "ArrowArray of type Struct([Field { name: \"" + n128 + "\"", 4200},
      {"array_column_beyond_memory", [&] { return xy_list_schema("+l", {}, mib); },
       [] { return four_points_sliced_at<std::int32_t>(0, std::int64_t{1} << 61); },
       "ArrowArray field \"" + n128 + "\" at offset 2305843009213693952 with length 4 reaches 8-byte entries "
       "beyond any memory",
       0},
      {"fallback_failed_on_columns_sharing_metadata",
       [] { return wide_struct_sharing(16, SharedText::MetadataValue, 1 << 20); },
       [] { return wide_struct_array(16); },
       "Failed to convert input array to LineStringArray and fallback failed. DataType: Struct([Field { name: "
       "\"c0\", data_type: Float64, nullable: true, metadata: {\"note\": \"" + std::string(128, 'v') + "...\"}",
       9000},
      {"unrecognised_extension_name", [&] { return xy_list_schema("+l", {{"ARROW:extension:name", mib}}); }, one_line,
       "Expected extension name \"geoarrow.linestring\", got \"" + n128 + "\"", 0},
      {"other_geoarrow_type_named_at_length", [&] {
         // A point struct named with 1 MiB; the field part of the InvalidArgumentType text is that
         // name cut to 128 bytes.
         return schema("+s", mib, fields(schema("g", "x"), schema("g", "y")),
                       {{"ARROW:extension:name", "geoarrow.point"}});
       },
       [] { return xy_struct({0, 1}, {0, 0}); }, n128 + "|geoarrow.linestring|Point(XY, separated)", 0},
      {"unknown_crs_type", [&] {
         // The crs_type value is 1 MiB of 'n'. The expected text keeps 127 of them, so the quoted
         // token's opening quote counts among its 128 bytes.
         return xy_list_schema("+l", {{"ARROW:extension:metadata", "{\"crs_type\":\"" + mib + "\"}"}});
       },
       one_line,
       "Invalid GeoArrow metadata: unknown \"crs_type\" \"" + std::string(127, 'n') + "...", 0},
      {"timestamp_zone_in_a_mismatch", [&] { return schema("tsu:" + mib, "t"); },
       [] {
         // An f64 array given only one buffer, read against a timestamp schema whose time zone is
         // 1 MiB; the mismatch message carries the type's debug text, which is held under 4200
         // bytes.
         auto a = f64_array({0});
         a->array.n_buffers = 1;
         return a;
       },
       "ArrowArray of type Timestamp(Microsecond, Some(\"nnn", 4200},
  };
  // These are read like the error cases above, through the same import, array import and read
  // steps.
  for (const Case& c : cases) {
    auto s = c.make_schema();
    auto a = c.make_array();
    Expected<facetloom::ArrowInput> input = read(*s, a);
    ASSERT_FALSE(input) << c.name;
    const std::string text = text_of(input.error());
    // Exact cases quote only cut texts, so the whole message is known in advance.
    if (c.max_size == 0) {
      EXPECT_EQ(text, c.prefix) << c.name;
    } else {
      EXPECT_EQ(text.substr(0, c.prefix.size()), c.prefix) << c.name << ": " << text.substr(0, 300);
      EXPECT_LE(text.size(), c.max_size) << c.name;
    }
  }
}

// cut_text keeps 128 bytes unchanged. A longer text is cut to at most 128 bytes and "..." is
// added, with the cut moved back so that it never splits a two-byte sequence.
TEST(InputErrors, CutTextsEndAtTheStartOfAUtf8Sequence) {
  using facetloom::arrow::cut_text;
  std::string e_acute;
  for (int i = 0; i < 100; ++i) e_acute += "\xc3\xa9";
  EXPECT_EQ(cut_text(std::string(128, 'a')), std::string(128, 'a'));
  EXPECT_EQ(cut_text(std::string(129, 'a')), std::string(128, 'a') + "...");
  // The text is 100 two-byte sequences, 200 bytes in all; byte 128 falls on a sequence boundary,
  // so 64 whole sequences are kept.
  EXPECT_EQ(cut_text(e_acute), e_acute.substr(0, 128) + "...");
  // With "a" in front, 128 bytes would end inside a sequence (1 + 127), so the cut keeps "a" plus
  // 126 bytes, 127 in all.
  EXPECT_EQ(cut_text("a" + e_acute), "a" + e_acute.substr(0, 126) + "...");
}

// Columns are taken by name where named "x" / "y", else by position, and the
// two choices are independent.
TEST(InputErrors, ListColumnsAreChosenByNameThenPosition) {
  // Only x0, y0, x1 and y1 of expected are compared.
  struct Case {
    const char* first;
    const char* second;
    Segment expected;
  };
  // First column holds (1, 2), second (10, 20), read as one row of two points.
  const Case cases[] = {
      {"x", "y", {1, 10, 0, 2, 20, 0, 0}},
      {"y", "x", {10, 1, 0, 20, 2, 0, 0}},
      {"lat", "lon", {1, 10, 0, 2, 20, 0, 0}},
      {"y", "lon", {1, 1, 0, 2, 2, 0, 0}},
      {"X", "x", {10, 10, 0, 20, 20, 0, 0}},
  };
  // The data is the same in every case; only the two column names change, so each difference in
  // the segment comes from the choice of column.
  for (const Case& c : cases) {
    auto s = schema("+l", "lines", fields(schema("+s", "item", fields(schema("g", c.first), schema("g", c.second)))));
    // Whatever the names, the first struct column holds (1, 2) and the second (10, 20).
    std::unique_ptr<ArrayNode> a = list_array<std::int32_t>({0, 2}, xy_struct({1, 2}, {10, 20}));
    Expected<facetloom::ArrowInput> input = read(*s, a);
    ASSERT_TRUE(input) << c.first << "," << c.second;
    // One row of two points yields exactly one segment.
    ASSERT_EQ(input->segments.size(), 1u);
    const Segment& g = input->segments[0];
    EXPECT_EQ(g.x0, c.expected.x0) << c.first << "," << c.second;
    EXPECT_EQ(g.y0, c.expected.y0) << c.first << "," << c.second;
    EXPECT_EQ(g.x1, c.expected.x1) << c.first << "," << c.second;
    EXPECT_EQ(g.y1, c.expected.y1) << c.first << "," << c.second;
  }
}

}  // namespace
}  // namespace ffi_test
