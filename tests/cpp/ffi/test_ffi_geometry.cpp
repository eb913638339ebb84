// Geometry through the exports: line work in, the polygon array's offsets and
// coordinates out, with offsets applied at every level of the input.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "ffi_call.h"

namespace ffi_test {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Polygons {
  std::vector<std::int32_t> polygon_offsets, ring_offsets;
  std::vector<double> x, y;
};

Polygons read_output(const ArrowArray& out) {
  Polygons p;
  const auto* po = static_cast<const std::int32_t*>(out.buffers[1]);
  p.polygon_offsets.assign(po, po + out.length + 1);
  const ArrowArray& rings = *out.children[0];
  const auto* ro = static_cast<const std::int32_t*>(rings.buffers[1]);
  p.ring_offsets.assign(ro, ro + rings.length + 1);
  const ArrowArray& verts = *rings.children[0];
  const auto* xs = static_cast<const double*>(verts.children[0]->buffers[1]);
  const auto* ys = static_cast<const double*>(verts.children[1]->buffers[1]);
  p.x.assign(xs, xs + verts.children[0]->length);
  p.y.assign(ys, ys + verts.children[1]->length);
  return p;
}

double ring_area(const Polygons& p, std::size_t ring) {
  double twice = 0;
  for (std::int32_t k = p.ring_offsets[ring]; k + 1 < p.ring_offsets[ring + 1]; ++k) {
    twice += p.x[k] * p.y[k + 1] - p.x[k + 1] * p.y[k];
  }
  return twice / 2;
}

// Closed square rings as rows of a List<Struct<x, y>>.
std::unique_ptr<ArrayNode> squares(const std::vector<std::array<double, 3>>& corners_and_size) {
  std::vector<std::int32_t> offsets{0};
  std::vector<double> x, y;
  for (const auto& [x0, y0, s] : corners_and_size) {
    const double xs[] = {x0, x0 + s, x0 + s, x0, x0};
    const double ys[] = {y0, y0, y0 + s, y0 + s, y0};
    x.insert(x.end(), xs, xs + 5);
    y.insert(y.end(), ys, ys + 5);
    offsets.push_back(static_cast<std::int32_t>(x.size()));
  }
  return list_array<std::int32_t>(offsets, xy_struct(x, y));
}

// Columns may share one metadata blob, here with a 1 MiB value: an honest
// schema far below the text bound polygonizes as without the metadata.
TEST(Geometry, ColumnsSharingALargeMetadataBlobPolygonizeAsWithout) {
  const std::string blob = encode_metadata({{"note", std::string(1 << 20, 'v')}});
  auto shared = xy_list_schema("+l", kLineStringName);
  for (auto& column : shared->children[0]->children) column->schema.metadata = blob.data();
  auto plain = xy_list_schema("+l", kLineStringName);
  PolygonizeFfiOptions opts{};
  opts.extract_only_polygonal = 1;
  Outputs with_blob, without;
  auto a = squares({{0, 0, 10}, {3, 3, 4}});
  ASSERT_EQ(call(*a, *shared, with_blob, opts), 0);
  auto b = squares({{0, 0, 10}, {3, 3, 4}});
  ASSERT_EQ(call(*b, *plain, without, opts), 0);
  const Polygons p = read_output(with_blob.array), q = read_output(without.array);
  EXPECT_EQ(p.polygon_offsets, (std::vector<std::int32_t>{0, 2}));
  EXPECT_EQ(p.polygon_offsets, q.polygon_offsets);
  EXPECT_EQ(p.ring_offsets, q.ring_offsets);
  EXPECT_EQ(p.x, q.x);
  EXPECT_EQ(p.y, q.y);
  with_blob.release();
  without.release();
}

TEST(Geometry, SquareWithSquareHoleIsOneRowOfTwoClosedRings) {
  auto s = xy_list_schema("+l", kLineStringName);
  auto a = squares({{0, 0, 10}, {3, 3, 4}});
  Outputs out;
  PolygonizeFfiOptions opts{};
  opts.extract_only_polygonal = 1;  // drops the square that fills the hole
  ASSERT_EQ(call(*a, *s, out, opts), 0);
  const Polygons p = read_output(out.array);
  EXPECT_EQ(p.polygon_offsets, (std::vector<std::int32_t>{0, 2}));
  EXPECT_EQ(p.ring_offsets, (std::vector<std::int32_t>{0, 5, 10}));
  ASSERT_EQ(p.x.size(), 10u);
  for (std::size_t ring = 0; ring < 2; ++ring) {
    const std::int32_t first = p.ring_offsets[ring], last = p.ring_offsets[ring + 1] - 1;
    EXPECT_EQ(p.x[first], p.x[last]);
    EXPECT_EQ(p.y[first], p.y[last]);
  }
  EXPECT_EQ(ring_area(p, 0), 100.0) << "exterior counter-clockwise";
  EXPECT_EQ(ring_area(p, 1), -16.0) << "hole clockwise";
  // No nulls, no validity bitmap and no offset at any level.
  const ArrowArray& rings = *out.array.children[0];
  const ArrowArray& vertices = *rings.children[0];
  const ArrowArray* levels[] = {&out.array, &rings, &vertices, vertices.children[0], vertices.children[1]};
  for (const ArrowArray* level : levels) {
    EXPECT_EQ(level->null_count, 0);
    EXPECT_EQ(level->offset, 0);
    EXPECT_EQ(level->buffers[0], nullptr);
  }
  EXPECT_EQ(rings.length, 2);
  EXPECT_EQ(vertices.length, 10);
  out.release();
}

// A report is built and dropped inside the call: asking for one through
// either export changes no byte of the output.
TEST(Geometry, AReportChangesNothingVisible) {
  const auto run = [](const char* json, PolygonizeFfiOptions record) {
    auto s = xy_list_schema("+l", kLineStringName);
    auto a = squares({{0, 0, 10}, {3, 3, 4}, {20, 0, 1}});
    Outputs out;
    const std::int32_t status = json ? call_json(*a, *s, out, json) : call(*a, *s, out, record);
    EXPECT_EQ(status, 0) << (json ? json : "record");
    Polygons p = status == 0 ? read_output(out.array) : Polygons{};
    out.release();
    return p;
  };
  const Polygons plain = run(nullptr, {});
  ASSERT_EQ(plain.polygon_offsets, (std::vector<std::int32_t>{0, 2, 3, 4}));
  PolygonizeFfiOptions report{};
  report.report_mode = 1;
  for (const Polygons& p : {run(nullptr, report), run(R"({"diagnostics": {"enabled": true, "timings": true}})", {})}) {
    EXPECT_EQ(p.polygon_offsets, plain.polygon_offsets);
    EXPECT_EQ(p.ring_offsets, plain.ring_offsets);
    EXPECT_EQ(p.x, plain.x);
    EXPECT_EQ(p.y, plain.y);
  }
}

// The same square read through every input layout: GeoArrow separated and
// interleaved, plain List and LargeList, and offsets at every level with
// poison (NaN) wherever an offset left unapplied would read.
TEST(Geometry, EveryInputLayoutGivesTheSameSquare) {
  const std::vector<double> sx = {0, 2, 2, 0, 0}, sy = {0, 0, 2, 2, 0};
  struct Case {
    const char* name;
    std::unique_ptr<SchemaNode> schema;
    std::unique_ptr<ArrayNode> array;
  };
  std::vector<Case> cases;
  cases.push_back({"geoarrow_separated", xy_list_schema("+l", kLineStringName),
                   list_array<std::int32_t>({0, 5}, xy_struct(sx, sy))});
  cases.push_back({"plain_large_list", xy_list_schema("+L"), list_array<std::int64_t>({0, 5}, xy_struct(sx, sy))});
  {
    auto inner = std::make_unique<ArrayNode>();
    inner->buffers = {nullptr};
    std::vector<double> xy;
    for (std::size_t i = 0; i < sx.size(); ++i) xy.insert(xy.end(), {sx[i], sy[i]});
    inner->children.push_back(f64_array(xy));
    cases.push_back({"geoarrow_interleaved",
                     schema("+L", "lines", fields(schema("+w:2", "xy", fields(schema("g", "xy")))), kLineStringName),
                     list_array<std::int64_t>({0, 5}, finish(std::move(inner), 5))});
  }
  for (const char* format : {"+l", "+L"}) {
    // Columns shifted by 2 (x) and 1 (y), the struct by 1, the list by 1 row.
    std::vector<std::unique_ptr<ArrayNode>> cols;
    std::vector<double> x = {kNaN, kNaN, kNaN}, y = {kNaN, kNaN};
    x.insert(x.end(), sx.begin(), sx.end());
    y.insert(y.end(), sy.begin(), sy.end());
    cols.push_back(f64_array(x));
    cols.push_back(f64_array(y));
    cols[0]->array.offset = 2;
    cols[0]->array.length -= 2;
    cols[1]->array.offset = 1;
    cols[1]->array.length -= 1;
    auto values = struct_array(5, std::move(cols));
    values->array.offset = 1;
    values->array.length = 5;
    const bool large = std::string(format) == "+L";
    // Read without its offset, the list's row would be (3, 0).
    auto list = large ? list_array<std::int64_t>({3, 0, 5}, std::move(values))
                      : list_array<std::int32_t>({3, 0, 5}, std::move(values));
    list->array.offset = 1;
    list->array.length = 1;
    cases.push_back({large ? "sliced_large_list" : "sliced_geoarrow_list",
                     xy_list_schema(format, large ? Pairs{} : kLineStringName), std::move(list)});
  }
  for (Case& c : cases) {
    Outputs out;
    ASSERT_EQ(call(*c.array, *c.schema, out), 0) << c.name;
    const Polygons p = read_output(out.array);
    EXPECT_EQ(p.polygon_offsets, (std::vector<std::int32_t>{0, 1})) << c.name;
    EXPECT_EQ(p.ring_offsets, (std::vector<std::int32_t>{0, 5})) << c.name;
    EXPECT_EQ(ring_area(p, 0), 4.0) << c.name;
    EXPECT_EQ(c.array->releases, 1) << c.name;
    out.release();
  }
}

}  // namespace
}  // namespace ffi_test
