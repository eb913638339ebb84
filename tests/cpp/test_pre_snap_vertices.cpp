// The pre-snap's vertex set and its searches: the nearest other vertex
// within the tolerance, through the tree and by a scan, and the order of the
// points placed on one segment.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "noding/pre_snap_vertices.h"

namespace facetloom {
namespace {

Segment seg(double x0, double y0, double z0, double x1, double y1, double z1) {
  return Segment{x0, y0, z0, x1, y1, z1, 0};
}

TEST(PreSnapVertexSet, SortedUniqueByPositionKeepingTheSmallestZ) {
  const std::vector<Segment> segments = {
      seg(1.0, 2.0, 7.0, 0.0, 5.0, 0.0),
      seg(1.0, 2.0, 3.0, 1.0, -1.0, 0.0),
      seg(0.0, 5.0, -4.0, 1.0, 2.0, 9.0),
  };
  const std::vector<Coord3> v = build_snap_vertex_set(segments);
  const std::vector<Coord3> want = {{0.0, 5.0, -4.0}, {1.0, -1.0, 0.0}, {1.0, 2.0, 3.0}};
  EXPECT_EQ(v, want);
}

TEST(PreSnapVertexSet, ZerosOfBothSignsAreOnePositionAndTheNegativeComesFirst) {
  const std::vector<Segment> segments = {seg(0.0, 1.0, 1.0, 4.0, 4.0, 0.0), seg(-0.0, 1.0, 5.0, 4.0, 4.0, 0.0)};
  const std::vector<Coord3> v = build_snap_vertex_set(segments);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_TRUE(std::signbit(v[0].x));
  EXPECT_EQ(v[0].z, 5.0);
}

struct NearestFixture {
  std::vector<Coord3> vertices;
  SnapVertexTree tree;
  explicit NearestFixture(std::vector<Coord3> v) : vertices(std::move(v)), tree(vertices) {}
};

TEST(NearestSnapVertex, ChoosesTheNearestOtherVertexWithinTolerance) {
  struct Case {
    const char* name;
    Coord3 point;
    double tol;
    double want_x, want_y;
  };
  const NearestFixture f({{0.0, 0.0, 1.0},
                          {1.0, 0.0, 2.0},
                          {1.0, 1e-9, 3.0},
                          {5.0, 5.0, 4.0},
                          {5.5, 5.0, 5.0},
                          {4.5, 5.0, 6.0},
                          {10.0, 10.5, 7.0},
                          {10.0, 9.5, 8.0}});
  const Case cases[] = {
      {"a vertex never snaps onto itself", {1.0, 0.0, 0.0}, 1e-6, 1.0, 1e-9},
      {"and the other one back", {1.0, 1e-9, 0.0}, 1e-6, 1.0, 0.0},
      {"nothing within tolerance keeps the point", {3.0, 3.0, 9.0}, 0.1, 3.0, 3.0},
      {"inclusive at exactly the tolerance", {5.0, 5.5, 0.0}, 0.5, 5.0, 5.0},
      {"just outside", {5.0, 5.5, 0.0}, std::nextafter(0.5, 0.0), 5.0, 5.5},
      {"equal distances: smaller x", {5.0, 5.0, 0.0}, 1.0, 4.5, 5.0},
      {"equal distances and x: smaller y", {10.0, 10.0, 0.0}, 1.0, 10.0, 9.5},
      {"far point keeps itself", {100.0, 100.0, 0.0}, 1.0, 100.0, 100.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SnapVertexMatch m = nearest_snap_vertex(c.point, f.vertices, f.tree, c.tol);
    EXPECT_EQ(m.x, c.want_x);
    EXPECT_EQ(m.y, c.want_y);
    const Coord3 lin = nearest_snap_vertex_linear(c.point, f.vertices, c.tol * c.tol);
    EXPECT_EQ(lin.x, c.want_x);
    EXPECT_EQ(lin.y, c.want_y);
  }
  // Without a match the result is the point itself, z included.
  const SnapVertexMatch kept = nearest_snap_vertex({3.0, 3.0, 9.0}, f.vertices, f.tree, 0.1);
  EXPECT_EQ(kept.z, 9.0);
  // A match carries the vertex's z.
  EXPECT_EQ(nearest_snap_vertex({4.6, 5.0, 0.0}, f.vertices, f.tree, 0.2).z, 6.0);
}

TEST(NearestSnapVertex, ExaminedCountsTheEntriesTheQueryReturns) {
  const NearestFixture f({{0.0, 0.0, 0.0}, {1.0, 0.0, 0.0}, {1.0, 1.0, 0.0}, {3.0, 3.0, 0.0}});
  // Box [0, 2] x [-1, 1] holds (0,0), (1,0) and (1,1) on its edge; (1,0) is
  // the point itself and still counts as examined.
  EXPECT_EQ(nearest_snap_vertex({1.0, 0.0, 0.0}, f.vertices, f.tree, 1.0).examined, 3u);
  EXPECT_EQ(nearest_snap_vertex({10.0, 0.0, 0.0}, f.vertices, f.tree, 1.0).examined, 0u);
  // Non-finite tolerance or point: a scan of the whole set.
  const double inf = std::numeric_limits<double>::infinity();
  const SnapVertexMatch scan = nearest_snap_vertex({10.0, 0.0, 0.0}, f.vertices, f.tree, inf);
  EXPECT_EQ(scan.examined, 4u);
  EXPECT_EQ(scan.x, 3.0);
  EXPECT_EQ(scan.y, 3.0);
  const SnapVertexMatch nan_point = nearest_snap_vertex({std::nan(""), 0.0, 2.0}, f.vertices, f.tree, 1.0);
  EXPECT_EQ(nan_point.examined, 4u);
  EXPECT_TRUE(std::isnan(nan_point.x));
  EXPECT_EQ(nan_point.z, 2.0);
}

TEST(NearestSnapVertex, TreeAndScanAgreeOnRandomClusters) {
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<int> cell(0, 40);
  std::uniform_real_distribution<double> jitter(-1e-3, 1e-3);
  std::vector<Segment> segments;
  for (int i = 0; i < 400; ++i) {
    const double x = cell(rng) * 0.01 + jitter(rng), y = cell(rng) * 0.01 + jitter(rng);
    segments.push_back(seg(x, y, 0.0, x + jitter(rng), y + jitter(rng), 0.0));
  }
  const NearestFixture f(build_snap_vertex_set(segments));
  for (const Coord3& p : f.vertices) {
    for (double tol : {1e-4, 5e-4, 2e-3}) {
      const SnapVertexMatch m = nearest_snap_vertex(p, f.vertices, f.tree, tol);
      const Coord3 lin = nearest_snap_vertex_linear(p, f.vertices, tol * tol);
      ASSERT_EQ(m.x, lin.x);
      ASSERT_EQ(m.y, lin.y);
      // The search computes distances only within the query box, and skips
      // the parts of it that lie farther than a match already found.
      const auto in_box = std::count_if(f.vertices.begin(), f.vertices.end(), [&](const Coord3& v) {
        return v.x >= p.x - tol && v.x <= p.x + tol && v.y >= p.y - tol && v.y <= p.y + tol;
      });
      ASSERT_LE(m.examined, static_cast<std::uint64_t>(in_box));
      if (m.x != p.x || m.y != p.y) {
        ASSERT_GE(m.examined, 1u);
      }
    }
  }
}

TEST(PreSnapParameterOrder, TiesOnTBreakAcrossTheSegment) {
  // Mostly horizontal: equal t puts the higher y first, then smaller x.
  std::vector<PreSnapSplitPoint> h = {{0.5, 2.0, -1.0, 0}, {0.5, 2.0, 1.0, 0}, {0.0, 0.0, 0.0, 0},
                                      {1.0, 4.0, 0.0, 0},  {0.5, 1.0, 1.0, 0}};
  std::sort(h.begin(), h.end(), PreSnapParameterOrder(4.0, 1.0));
  const std::vector<std::pair<double, double>> want_h = {{0, 0}, {1, 1}, {2, 1}, {2, -1}, {4, 0}};
  for (std::size_t i = 0; i < h.size(); ++i) {
    EXPECT_EQ(h[i].x, want_h[i].first) << i;
    EXPECT_EQ(h[i].y, want_h[i].second) << i;
  }
  // Mostly vertical: equal t puts the higher x first, then smaller y.
  std::vector<PreSnapSplitPoint> v = {{0.5, -1.0, 2.0, 0}, {0.5, 1.0, 3.0, 0}, {0.5, 1.0, 2.0, 0}};
  std::sort(v.begin(), v.end(), PreSnapParameterOrder(1.0, -4.0));
  EXPECT_EQ(v[0].x, 1.0);
  EXPECT_EQ(v[0].y, 2.0);
  EXPECT_EQ(v[1].y, 3.0);
  EXPECT_EQ(v[2].x, -1.0);
  // t compares by the total order: -0.0 before +0.0.
  std::vector<PreSnapSplitPoint> z = {{0.0, 0.0, 0.0, 0}, {-0.0, 0.0, -1.0, 0}};
  std::sort(z.begin(), z.end(), PreSnapParameterOrder(1.0, 0.0));
  EXPECT_TRUE(std::signbit(z[0].t));
}

}  // namespace
}  // namespace facetloom
