// The exported geoarrow.polygon array and schema: layout, field names,
// metadata, release rules; and the options of both exports.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "ffi_call.h"

namespace ffi_test {
namespace {

// Parses the C Data Interface metadata encoding. The blob holds a native-endian int32 pair count,
// then for each pair an int32 key length, the key bytes, an int32 value length and the value
// bytes. A null blob gives an empty map, and a repeated key keeps its last value.
std::map<std::string, std::string> decode(const char* blob) {
  std::map<std::string, std::string> out;
  if (blob == nullptr) return out;
  // Reads one int32 through memcpy, which needs no alignment, and moves the cursor past it.
  auto get = [&](const char*& p) {
    std::int32_t v;
    std::memcpy(&v, p, sizeof v);
    p += sizeof v;
    return v;
  };
  const char* p = blob;
  const std::int32_t n = get(p);
  for (std::int32_t i = 0; i < n; ++i) {
    const std::int32_t kl = get(p);
    std::string k(p, kl);
    p += kl;
    const std::int32_t vl = get(p);
    std::string v(p, vl);
    p += vl;
    out[k] = v;
  }
  return out;
}

// Checks one exported schema node: its format, name, nullability flag and child count, that it has
// no dictionary, and that its release callback is set. The name is streamed on failure so the
// failing level shows in the message.
void expect_schema(const ArrowSchema& s, const char* format, const char* name, bool nullable, std::int64_t children) {
  EXPECT_STREQ(s.format, format);
  EXPECT_STREQ(s.name, name);
  EXPECT_EQ((s.flags & ARROW_FLAG_NULLABLE) != 0, nullable) << name;
  EXPECT_EQ(s.n_children, children) << name;
  EXPECT_EQ(s.dictionary, nullptr);
  EXPECT_NE(s.release, nullptr);
}

// A list array with the single offset 0, so it holds zero lines over an empty x/y struct. Every
// test here feeds this input, so only the layout and the options are under test.
std::unique_ptr<ArrayNode> empty_lines() { return list_array<std::int32_t>({0}, xy_struct({}, {})); }

TEST(Output, EmptyInputGivesAnEmptyPolygonArrayWithTheFullLayout) {
  auto s = xy_list_schema("+l", kLineStringName);
  auto a = empty_lines();
  Outputs out;
  ASSERT_EQ(call(*a, *s, out), 0);

  const ArrowSchema& geometry = out.schema;
  // Only the outer geometry field is nullable; the rings, vertices and coordinate fields are
  // declared non-nullable.
  expect_schema(geometry, "+l", "geometry", true, 1);
  const auto meta = decode(geometry.metadata);
  EXPECT_EQ(meta.at("ARROW:extension:name"), "geoarrow.polygon");
  // meta.at throws if the name key is missing, which fails the test.
  EXPECT_EQ(meta.count("ARROW:extension:metadata"), 0u) << "no crs or edges on input, so no metadata key";
  const ArrowSchema& rings = *geometry.children[0];
  expect_schema(rings, "+l", "rings", false, 1);
  const ArrowSchema& vertices = *rings.children[0];
  expect_schema(vertices, "+s", "vertices", false, 2);
  expect_schema(*vertices.children[0], "g", "x", false, 0);
  expect_schema(*vertices.children[1], "g", "y", false, 0);

  const ArrowArray& arr = out.array;
  EXPECT_EQ(arr.length, 0);
  EXPECT_EQ(arr.offset, 0);
  EXPECT_EQ(arr.null_count, 0);
  // The two buffers are validity and offsets; the validity slot is null because there are no
  // nulls.
  ASSERT_EQ(arr.n_buffers, 2);
  EXPECT_EQ(arr.buffers[0], nullptr) << "no validity bitmap";
  // Even with length 0 the offsets buffer must hold its leading 0, which Arrow requires for a list
  // of any length.
  EXPECT_EQ(static_cast<const std::int32_t*>(arr.buffers[1])[0], 0);
  ASSERT_EQ(arr.n_children, 1);
  const ArrowArray& ring_arr = *arr.children[0];
  EXPECT_EQ(ring_arr.length, 0);
  ASSERT_EQ(ring_arr.n_buffers, 2);
  EXPECT_EQ(static_cast<const std::int32_t*>(ring_arr.buffers[1])[0], 0);
  const ArrowArray& vert_arr = *ring_arr.children[0];
  // The struct level has only its validity buffer, while each coordinate column has validity plus
  // values.
  EXPECT_EQ(vert_arr.n_buffers, 1);
  ASSERT_EQ(vert_arr.n_children, 2);
  EXPECT_EQ(vert_arr.children[0]->n_buffers, 2);
  EXPECT_EQ(vert_arr.children[1]->length, 0);

  // Releasing through the wrapper must null both release callbacks.
  out.release();
  EXPECT_EQ(out.array.release, nullptr);
  EXPECT_EQ(out.schema.release, nullptr);
}

TEST(Output, CrsCarriesOverCrsFirstAndOtherKeysDoNot) {
  struct Case {
    const char* input;
    const char* output;  // nullptr: no metadata key on output
  };
  const Case cases[] = {
      {R"({"crs_type":"authority_code","crs":"EPSG:32633"})", R"({"crs":"EPSG:32633","crs_type":"authority_code"})"},
      {R"({"crs":{"type":"GeographicCRS","name":"WGS 84","id":{"code":4326,"authority":"EPSG"}}})",
       R"({"crs":{"type":"GeographicCRS","name":"WGS 84","id":{"code":4326,"authority":"EPSG"}}})"},
      {R"({"crs_type":"srid"})", nullptr},
      {R"({"edges":"planar"})", nullptr},
      {"{}", nullptr},
      {"", nullptr},
  };
  // Through the GeoArrow reader and through the list fallback alike.
  for (const bool geoarrow : {true, false}) {
    for (const Case& c : cases) {
      // The "other" key must be dropped from the output on either path.
      Pairs input = {{"ARROW:extension:metadata", c.input}, {"other", "dropped"}};
      // Prepending the extension name sends the input through the GeoArrow reader; without it, the
      // plain list fallback reads the schema.
      if (geoarrow) input.insert(input.begin(), {"ARROW:extension:name", "geoarrow.linestring"});
      auto s = xy_list_schema("+l", input);
      auto a = empty_lines();
      Outputs out;
      ASSERT_EQ(call(*a, *s, out), 0) << c.input;
      // The whole blob, byte for byte: the name first, then the metadata text
      // when there is one, and nothing else.
      Pairs expected = {{"ARROW:extension:name", "geoarrow.polygon"}};
      // Only a crs survives, and it is written first: the first case shows crs_type moved after
      // crs. An srid without a crs, edges alone, "{}" and empty text all give no metadata key.
      if (c.output) expected.emplace_back("ARROW:extension:metadata", c.output);
      const std::string blob = encode_metadata(expected);
      ASSERT_NE(out.schema.metadata, nullptr);
      // Comparing exactly blob.size() bytes checks the pair count, the lengths and the order of
      // the pairs together.
      EXPECT_EQ(std::string(out.schema.metadata, blob.size()), blob) << c.input;
      EXPECT_EQ(out.schema.children[0]->metadata, nullptr) << "only the top field carries metadata";
      EXPECT_EQ(out.schema.children[0]->children[0]->metadata, nullptr);
      out.release();
    }
  }
}

// A consumer may move children out of an exported structure, release the
// parent, and release the moved children later (ASan checks the frees).
TEST(Output, ChildrenMovedOutOutliveTheirParents) {
  auto s = xy_list_schema();
  auto a = empty_lines();
  Outputs out;
  ASSERT_EQ(call(*a, *s, out), 0);

  // Moving a child is a shallow copy followed by nulling the original's release. The parent's
  // release then skips that child, and the copy owns the child's resources.
  ArrowArray rings = *out.array.children[0];
  out.array.children[0]->release = nullptr;
  ArrowSchema x_schema = *out.schema.children[0]->children[0]->children[0];
  out.schema.children[0]->children[0]->children[0]->release = nullptr;
  // The parent is released while the moved-out ring array and x schema are still alive.
  out.release();

  // A grandchild is moved out of the moved child in the same way before that child is released.
  ArrowArray y = *rings.children[0]->children[1];
  rings.children[0]->children[1]->release = nullptr;
  rings.release(&rings);
  EXPECT_EQ(rings.release, nullptr);
  EXPECT_EQ(y.length, 0);
  y.release(&y);
  EXPECT_STREQ(x_schema.name, "x");
  x_schema.release(&x_schema);
}

TEST(Options, JsonAndRecordAreSettledBeforeTheInput) {
  struct Case {
    const char* name;
    std::string json;  // empty: use `record`
    PolygonizeFfiOptions record;
    std::int32_t status;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"json_defaults", "{}", {}, 0},
      {"json_rejected_by_validation", R"({"pre_snap_tolerance": -1})", {}, 6},
      {"json_report_changes_nothing_visible", R"({"diagnostics": {"enabled": true, "timings": true}})", {}, 0},
      {"record_defaults", "", {}, 0},
      {"record_snap_unread_without_node", "", {0, nan, 0, 0}, 0},
      {"record_node_byte_2_reads_nan_snap", "", {2, nan, 0, 0}, 6},
      {"record_node_byte_255_reads_nan_snap", "", {255, nan, 0, 0}, 6},
      {"record_report_and_extract_bytes", "", {0, 0.0, 7, 200}, 0},
  };
  for (const Case& c : cases) {
    auto s = xy_list_schema();
    auto a = empty_lines();
    Outputs out;
    // An empty json string selects the record path, so the "{}" cases exercise the JSON parser and
    // the "" cases exercise the struct.
    const std::int32_t status = c.json.empty() ? call(*a, *s, out, c.record) : call_json(*a, *s, out, c.json);
    EXPECT_EQ(status, c.status) << c.name;
    // This check runs for every case, status 6 included, so a rejection of the options still
    // leaves the input taken over and released exactly once.
    EXPECT_EQ(a->releases, 1) << c.name << ": options accepted, so the array was taken over and released";
    if (status == 0) {
      EXPECT_EQ(out.array.length, 0) << c.name;
      out.release();
    } else {
      // On failure the outputs must be left exactly as they were handed in.
      EXPECT_TRUE(out.untouched()) << c.name;
    }
  }
}

TEST(Options, ValidJsonWithNullOutputSchemaLeavesTheArrayWithTheCaller) {
  auto s = xy_list_schema();
  auto a = empty_lines();
  ArrowArray out_array;
  const std::string json = "{}";
  // With a null output schema the call returns 1 before taking the array. The input's release is
  // still set, so the test must release it itself.
  EXPECT_EQ(polygonize_with_options_ffi(&a->array, &s->schema, &out_array, nullptr, json.data(), json.size()), 1);
  EXPECT_EQ(a->releases, 0);
  ASSERT_NE(a->array.release, nullptr);
  a->array.release(&a->array);
}

}  // namespace
}  // namespace ffi_test
