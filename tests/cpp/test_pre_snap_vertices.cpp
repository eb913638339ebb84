// The pre-snap's vertex set and its searches: the nearest other vertex
// within the tolerance, through the tree and by a scan, the vertices a
// snapped segment is split at, and the order of the points placed on one
// segment.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "noding/pre_snap_split.h"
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
  std::uint64_t examined_wide = 0, in_box_wide = 0;
  for (const Coord3& p : f.vertices) {
    for (double tol : {1e-4, 5e-4, 2e-3, 0.05, 1.0}) {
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
      if (tol == 1.0) {
        examined_wide += m.examined;
        in_box_wide += static_cast<std::uint64_t>(in_box);
      }
    }
  }
  // A tolerance that covers every vertex: the search stops near the point
  // instead of computing every distance.
  EXPECT_LT(examined_wide * 20, in_box_wide);
}

// The split rule over every vertex of the segment's box grown by tol.
std::vector<std::size_t> split_by_box(const std::vector<Coord3>& vertices, const SnapVertexMatch& s,
                                      const SnapVertexMatch& e, double tol, std::uint64_t& in_box) {
  const double dx = e.x - s.x, dy = e.y - s.y, len2 = dx * dx + dy * dy;
  std::vector<std::size_t> taken;
  for (std::size_t i = 0; i < vertices.size(); ++i) {
    const Coord3& v = vertices[i];
    if (!(v.x >= std::min(s.x, e.x) - tol && v.x <= std::max(s.x, e.x) + tol && v.y >= std::min(s.y, e.y) - tol &&
          v.y <= std::max(s.y, e.y) + tol)) {
      continue;
    }
    ++in_box;
    const double t = ((v.x - s.x) * dx + (v.y - s.y) * dy) / len2;
    if (!(t >= 0.0 && t <= 1.0)) continue;
    const double ox = v.x - (s.x + t * dx), oy = v.y - (s.y + t * dy);
    if (ox * ox + oy * oy <= tol * tol) taken.push_back(i);
  }
  return taken;
}

// The split search's vertices, sorted: a node handed over whole stands for
// every one of its vertices.
std::vector<std::size_t> split_by_search(const NearestFixture& f, const SnapVertexMatch& s, const SnapVertexMatch& e,
                                         double tol, SplitCollection& found) {
  std::vector<std::size_t> entries, taken;
  found = collect_split_vertices(f.vertices, f.tree, s, e, tol, entries);
  for (std::size_t entry : entries) {
    if (!(entry & kWholeSnapTreeNode)) {
      taken.push_back(entry);
      continue;
    }
    const SnapTreeNode n = SnapTreeNode::numbered(entry & ~kWholeSnapTreeNode);
    for (const auto* it = f.tree.items_begin(n.level, n.position); it != f.tree.items_end(n.level, n.position); ++it) {
      taken.push_back(it->index);
    }
  }
  std::sort(taken.begin(), taken.end());
  return taken;
}

TEST(SplitVertexSearch, TakesTheVerticesOfTheBoxRuleAtEveryScale) {
  // Vertices on a jittered lattice of spacing 1 around segments between
  // lattice points and random points, scaled and shifted; tolerances from
  // far below the spacing to several times it. Lattice vertices sit exactly
  // at the tolerance from axis-parallel segments and project exactly onto
  // their ends.
  struct Scale {
    const char* name;
    double scale, x0, y0;
  };
  const Scale scales[] = {{"unit", 1, 0, 0},          {"projected", 10, 512000, 4210000},
                          {"degrees", 1e-4, -73.9, 40.7}, {"tiny", 1e-140, 3e-140, 0},
                          {"huge", 1e140, -1e141, 1e141}, {"short segments", 1e-5, 0, 0}};
  std::mt19937_64 rng(3);
  std::uniform_int_distribution<int> cell(0, 30);
  std::uniform_real_distribution<double> u(0.0, 30.0), small(-1e-3, 1e-3);
  for (const Scale& sc : scales) {
    SCOPED_TRACE(sc.name);
    std::vector<Segment> lattice;
    for (int i = 0; i < 300; ++i) {
      const double x = cell(rng) + (i % 3 == 0 ? small(rng) : 0.0), y = cell(rng);
      lattice.push_back(seg(sc.x0 + x * sc.scale, sc.y0 + y * sc.scale, 0, sc.x0 + (x + 1) * sc.scale,
                            sc.y0 + y * sc.scale, 0));
    }
    const NearestFixture f(build_snap_vertex_set(lattice));
    for (int k = 0; k < 60; ++k) {
      const bool on_lattice = k % 2 == 0;
      const double ax = on_lattice ? cell(rng) : u(rng), ay = on_lattice ? cell(rng) : u(rng);
      const double bx = on_lattice ? cell(rng) : u(rng), by = on_lattice ? ay : u(rng);
      SnapVertexMatch s, e;
      s.x = sc.x0 + ax * sc.scale, s.y = sc.y0 + ay * sc.scale;
      e.x = sc.x0 + bx * sc.scale, e.y = sc.y0 + by * sc.scale;
      if ((e.x - s.x) * (e.x - s.x) + (e.y - s.y) * (e.y - s.y) == 0.0) continue;
      for (double tol : {1e-9, 0.25, 1.0, 2.0, 7.0}) {
        const double scaled_tol = tol * sc.scale;
        std::uint64_t in_box = 0;
        const std::vector<std::size_t> want = split_by_box(f.vertices, s, e, scaled_tol, in_box);
        SplitCollection found;
        const std::vector<std::size_t> got = split_by_search(f, s, e, scaled_tol, found);
        ASSERT_EQ(got, want) << k << " " << tol;
        ASSERT_EQ(found.taken, got.size());
        ASSERT_LE(found.examined, in_box);
        ASSERT_GE(found.examined, got.size());
      }
    }
  }
}

TEST(SplitVertexSearch, TakesVerticesThatOnlyRoundingPutsWithinTheTolerance) {
  // Points a few ulps around the band's long edges and around the normals at
  // its ends, on slanted segments at several scales. The rule's rounding
  // takes some that lie, exactly, just outside the band; the search must take
  // those as well.
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (double scale : {1.0, 1e-4, 1e3}) {
    for (double offset : {0.0, 4.2e6, -73.9}) {
      for (int k = 0; k < 20; ++k) {
        SnapVertexMatch s, e;
        s.x = offset + u(rng) * scale, s.y = offset / 2 + u(rng) * scale;
        e.x = s.x + u(rng) * scale, e.y = s.y + u(rng) * scale;
        const double dx = e.x - s.x, dy = e.y - s.y, len = std::sqrt(dx * dx + dy * dy);
        const double tol = 0.01 * scale * (1.0 + std::fabs(u(rng)));
        std::vector<Segment> points;
        for (double t : {0.0, 0.3, 1.0}) {
          for (double side : {-1.0, 1.0}) {
            const double px = s.x + t * dx - side * tol * dy / len, py = s.y + t * dy + side * tol * dx / len;
            for (int i = -6; i <= 6; ++i) {
              for (int j = -6; j <= 6; ++j) {
                double x = px, y = py;
                for (int n = 0; n < std::abs(i); ++n) x = std::nextafter(x, i > 0 ? 1e308 : -1e308);
                for (int n = 0; n < std::abs(j); ++n) y = std::nextafter(y, j > 0 ? 1e308 : -1e308);
                points.push_back(seg(x, y, 0, x, y, 0));
              }
            }
          }
        }
        const NearestFixture f(build_snap_vertex_set(points));
        std::uint64_t in_box = 0;
        const std::vector<std::size_t> want = split_by_box(f.vertices, s, e, tol, in_box);
        SplitCollection found;
        ASSERT_EQ(split_by_search(f, s, e, tol, found), want) << scale << " " << offset << " " << k;
      }
    }
  }
}

TEST(SplitVertexSearch, NonFiniteEndsOrToleranceTestEveryVertex) {
  const NearestFixture f({{0.0, 0.0, 0.0}, {1.0, 0.0, 0.0}, {2.0, 0.5, 0.0}, {9.0, 9.0, 0.0}});
  const double inf = std::numeric_limits<double>::infinity();
  SnapVertexMatch s, e;
  s.x = 0.0, s.y = 0.0, e.x = 4.0, e.y = 0.0;
  SplitCollection found;
  // An infinite tolerance: every vertex within [0, 1] of the segment's span.
  EXPECT_EQ(split_by_search(f, s, e, inf, found), (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(found.examined, 4u);
  // A finite tolerance looks only near the segment.
  EXPECT_EQ(split_by_search(f, s, e, 0.5, found).size(), 3u);
  EXPECT_EQ(found.examined, 3u);
  // A NaN end: every vertex is tested, and none passes.
  e.x = std::nan("");
  EXPECT_TRUE(split_by_search(f, s, e, 0.5, found).empty());
  EXPECT_EQ(found.examined, 4u);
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
