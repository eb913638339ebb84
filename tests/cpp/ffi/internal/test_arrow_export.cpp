// Export of fields through the C Data Interface: a field that cannot be
// exported leaves the destination unwritten and frees the children already
// built (ASan's leak check sees them), and what is exported imports back
// unchanged.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "arrow_api/array_export.h"
#include "arrow_api/geoarrow_polygon.h"
#include "arrow_api/schema_import.h"

namespace {

using facetloom::arrow::DataType;
using facetloom::arrow::Field;
using facetloom::arrow::TypeId;

// Builds a field with only a name and a type id set; every other member keeps its default.
Field leaf(const char* name, TypeId id) {
  Field f;
  f.name = name;
  f.type.id = id;
  return f;
}

// Builds a nested field, such as a List or Struct, whose type holds the given children.
Field nest(const char* name, TypeId id, std::vector<Field> children) {
  Field f = leaf(name, id);
  f.type.children = std::move(children);
  return f;
}

// export_field returns an engaged optional (an error) when it fails and an empty one when it
// succeeds, as the two tests below assert.
TEST(FieldExport, FailureLeavesTheDestinationUnwritten) {
  Field dictionary = leaf("codes", TypeId::Dictionary);
  dictionary.type.values = std::make_shared<const DataType>(leaf("v", TypeId::Utf8).type);
  Field deep = leaf("x", TypeId::Float64);
  // Wraps the Float64 leaf in 70 levels of List, a depth that export_field refuses.
  for (int i = 0; i < 70; ++i) deep = nest("level", TypeId::List, {std::move(deep)});

  const struct {
    const char* name;
    Field field;
  } cases[] = {
      // The first children are built before the last one fails.
      {"unexportable_last_child", nest("s", TypeId::Struct, {leaf("a", TypeId::Float64),
                                                            nest("b", TypeId::List, {leaf("c", TypeId::Int32)}),
                                                            dictionary})},
      {"nested_too_deep", deep},
  };
  // Each case fills the destination with 0xAB and keeps a copy, then requires the destination to
  // be byte-identical after the failed export.
  for (const auto& c : cases) {
    ArrowSchema out;
    std::memset(&out, 0xAB, sizeof out);
    ArrowSchema sentinel = out;
    EXPECT_TRUE(facetloom::arrow::export_field(c.field, &out).has_value()) << c.name;
    EXPECT_EQ(std::memcmp(&out, &sentinel, sizeof out), 0) << c.name;
  }
}

// The round trip compares the two fields' debug texts and their metadata pairs; the test then
// calls the exported schema's own release callback.
TEST(FieldExport, PolygonFieldImportsBackUnchanged) {
  facetloom::arrow::GeoArrowMetadata metadata;
  metadata.crs = R"({"id":{"code":4326}})";
  metadata.crs_type = facetloom::arrow::CrsType::Projjson;
  const Field field = facetloom::arrow::polygon_field(metadata);
  ArrowSchema out;
  ASSERT_FALSE(facetloom::arrow::export_field(field, &out).has_value());
  facetloom::Expected<Field> back = facetloom::arrow::import_field(&out);
  ASSERT_TRUE(back);
  EXPECT_EQ(facetloom::arrow::field_to_string(*back), facetloom::arrow::field_to_string(field));
  EXPECT_EQ(back->metadata, field.metadata);
  out.release(&out);
}

// The pairs include an empty key and value and a value with an embedded zero byte; decode_metadata
// gets only the blob's data pointer, so the blob must carry its own count and lengths.
TEST(FieldExport, MetadataBlobRoundTripsAnyBytes) {
  const facetloom::arrow::Metadata pairs = {{"", ""}, {"k", std::string("a\0b", 3)}, {"ARROW:extension:name", "x"}};
  facetloom::Expected<std::string> blob = facetloom::arrow::encode_metadata(pairs);
  ASSERT_TRUE(blob);
  facetloom::Expected<facetloom::arrow::Metadata> back = facetloom::arrow::decode_metadata(blob->data());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, pairs);
}

}  // namespace
