// The planar graph: node table, edge merging, half-edges, angular order and
// dangle pruning.
#include <gtest/gtest.h>

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <random>
#include <tuple>

#include "graph_fixtures.h"
#include "utils/morton.h"

namespace facetloom {
namespace {

using namespace facetloom::testing;

std::vector<std::uint64_t> list_of(const PlanarGraph& g, std::size_t v) {
  auto s = g.node_edges[v];
  return {s.begin(), s.end()};
}

std::uint64_t node_at(const PlanarGraph& g, double x, double y) {
  for (std::size_t v = 0; v < g.node_count(); ++v) {
    if (g.node_x[v] == x && g.node_y[v] == y) return v;
  }
  ADD_FAILURE() << "no node at " << x << "," << y;
  return 0;
}

// ---- The inline id list ----

TEST(LineIdList, KeepsSortedUniqueIdsAndSpillsPastTwo) {
  LineIdList ids;
  ids.insert(7);
  ids.insert(3);
  ids.insert(7);
  EXPECT_TRUE(ids.is_inline());
  EXPECT_EQ(ids.to_vector(), (std::vector<std::uint32_t>{3, 7}));
  for (std::uint32_t id : {5u, 1u, 9u, 5u, 2u}) ids.insert(id);
  EXPECT_FALSE(ids.is_inline());
  EXPECT_EQ(ids.to_vector(), (std::vector<std::uint32_t>{1, 2, 3, 5, 7, 9}));

  LineIdList copy = ids;
  LineIdList moved = std::move(copy);
  EXPECT_EQ(moved, ids);
  EXPECT_TRUE(copy.empty());
  LineIdList small{4};
  small = moved;  // inline target takes a spilled list
  EXPECT_EQ(small, ids);
  moved = LineIdList{8};  // spilled target takes an inline list
  EXPECT_EQ(moved.to_vector(), (std::vector<std::uint32_t>{8}));
  EXPECT_TRUE(moved.is_inline());
}

// ---- Graph construction ----

TEST(PlanarGraphBuild, LoneSegment) {
  PlanarGraph g;
  build_planar_graph(g, {seg(1, 0, 0, 0, 4)});
  ASSERT_EQ(g.node_count(), 2u);
  EXPECT_EQ(std::make_pair(g.node_x[0], g.node_y[0]), std::make_pair(0.0, 0.0));  // smaller key first
  EXPECT_EQ(std::make_pair(g.node_x[1], g.node_y[1]), std::make_pair(1.0, 0.0));
  ASSERT_EQ(g.segments.size(), 1u);
  ASSERT_EQ(g.half_edges.size(), 2u);
  // The edge keeps the segment's own orientation: from (1,0) to (0,0).
  EXPECT_EQ(g.half_edges[0].from, 1u);
  EXPECT_EQ(g.half_edges[0].to, 0u);
  EXPECT_EQ(g.half_edges[0].twin, 1u);
  EXPECT_EQ(g.half_edges[1].from, 0u);
  EXPECT_EQ(g.segments[0].start.x, 1.0);
  EXPECT_EQ(list_of(g, 0), (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(list_of(g, 1), (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(g.node_degree, (std::vector<std::uint64_t>{1, 1}));
}

TEST(PlanarGraphBuild, SegmentsOnOnePairMergeIntoOneEdge) {
  PlanarGraph g;
  Segment a = seg(0, 0, 1, 1, 7);
  Segment b = seg(0, 0, 1, 1, 3);
  b.z0 = 9;  // marks whose geometry is kept
  Segment c = seg(1, 1, 0, 0, 3);  // same pair, opposite direction
  build_planar_graph(g, {a, b, c});
  ASSERT_EQ(g.segments.size(), 1u);
  const GraphSegment& e = g.segments[0];
  EXPECT_EQ(e.line_id, 3u);
  EXPECT_EQ(e.line_ids.to_vector(), (std::vector<std::uint32_t>{3, 7}));
  // Among the id-3 candidates the one running from the smaller node id wins.
  EXPECT_EQ(e.start.z, 9.0);
  EXPECT_EQ(g.half_edges[0].from, 0u);
  EXPECT_EQ(g.node_degree, (std::vector<std::uint64_t>{1, 1}));
}

TEST(PlanarGraphBuild, ReversedDuplicateIsOrientedFromSmallerNode) {
  PlanarGraph g;
  build_planar_graph(g, {seg(1, 0, 0, 0, 2), seg(0, 0, 1, 0, 2)});
  ASSERT_EQ(g.segments.size(), 1u);
  EXPECT_EQ(g.half_edges[0].from, 0u);
  EXPECT_EQ(g.segments[0].start.x, 0.0);
  EXPECT_EQ(g.segments[0].line_ids.to_vector(), (std::vector<std::uint32_t>{2}));
}

TEST(PlanarGraphBuild, ZeroLengthSegmentMakesANodeButNoEdge) {
  PlanarGraph g;
  build_planar_graph(g, {seg(5, 5, 5, 5), seg(0, 0, 1, 0)});
  EXPECT_EQ(g.node_count(), 3u);
  EXPECT_EQ(g.segments.size(), 1u);
  EXPECT_EQ(g.node_degree[node_at(g, 5, 5)], 0u);
  EXPECT_TRUE(g.node_edges[node_at(g, 5, 5)].empty());
}

TEST(PlanarGraphBuild, ZerosOfEitherSignAreOneNode) {
  PlanarGraph g;
  // The third segment runs from -0 to +0: zero length, so no edge.
  build_planar_graph(g, {seg(-0.0, 5, 1, 5), seg(0.0, 5, 0, 9), seg(-0.0, 5, 0.0, 5)});
  EXPECT_EQ(g.node_count(), 3u);
  EXPECT_EQ(g.segments.size(), 2u);
  EXPECT_EQ(g.node_degree[node_at(g, 0, 5)], 2u);
  ASSERT_TRUE(find_vertex({{morton_key_unsigned_zero(0, 5), 0.0, 5, 0}}, -0.0, 5).has_value());
  EXPECT_FALSE(find_vertex({{morton_key_unsigned_zero(0, 5), 0.0, 5, 0}}, 0.0, 6).has_value());
}

TEST(PlanarGraphBuild, NodeListsFollowEdgeOrderAndInvariantsHold) {
  PlanarGraph g;
  std::vector<Segment> segs = {seg(0, 0, 1, 0), seg(0, 0, 0, 1), seg(-1, -1, 0, 0), seg(3, 3, 2, 2), seg(2, 2, 1, 0)};
  build_planar_graph(g, segs);
  const std::uint64_t center = node_at(g, 0, 0);
  EXPECT_EQ(g.node_degree[center], 3u);
  auto list = list_of(g, center);
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
  for (std::size_t v = 0; v < g.node_count(); ++v) {
    EXPECT_EQ(g.node_edges[v].size(), g.node_degree[v]);
    for (std::uint64_t h : g.node_edges[v]) EXPECT_EQ(g.half_edges[h].from, v);
    if (v > 0) {
      EXPECT_LT(morton_key(g.node_x[v - 1], g.node_y[v - 1]), morton_key(g.node_x[v], g.node_y[v]));
    }
  }
  for (std::size_t h = 0; h < g.half_edges.size(); ++h) {
    EXPECT_EQ(g.half_edges[h].twin, h ^ 1);
    EXPECT_EQ(g.half_edges[h].segment, h / 2);
    EXPECT_NE(g.half_edges[h].from, g.half_edges[h].to);
  }
}

// Random segments among a few points, with a hub that is the smaller node of
// dozens of edges, repeated pairs, both directions and random ids: the edges
// must come out exactly as a plain sort of the candidates by node pair, line
// id and direction, merged per pair, gives them.
TEST(PlanarGraphBuild, EdgesMatchAPlainSortAndMergeOfTheCandidates) {
  std::mt19937 rng(11);
  std::vector<XY> points = {{-3, -3}};  // the hub: the smallest Morton key
  for (int x = 0; x < 6; ++x) {
    for (int y = 0; y < 5; ++y) points.push_back({double(x), double(y)});
  }
  std::uniform_int_distribution<std::size_t> pick(0, points.size() - 1);
  std::uniform_int_distribution<std::uint32_t> id(0, 9);
  std::vector<Segment> segs;
  while (segs.size() < 300) {
    const std::size_t p = segs.size() % 2 == 0 ? 0 : pick(rng), q = pick(rng);
    if (p == q) continue;
    segs.push_back(seg(points[p].x, points[p].y, points[q].x, points[q].y, id(rng)));
  }
  PlanarGraph g;
  build_planar_graph(g, segs);

  struct Candidate {
    std::uint64_t a, b;
    std::uint32_t id;
    std::size_t segment;
  };
  std::vector<Candidate> candidates;
  for (std::size_t i = 0; i < segs.size(); ++i) {
    candidates.push_back({node_at(g, segs[i].x0, segs[i].y0), node_at(g, segs[i].x1, segs[i].y1), segs[i].line_id, i});
  }
  const auto key = [](const Candidate& c) {
    return std::make_tuple(std::min(c.a, c.b), std::max(c.a, c.b), c.id, c.a, c.b);
  };
  std::sort(candidates.begin(), candidates.end(), [&](const auto& l, const auto& r) { return key(l) < key(r); });
  std::size_t k = 0;
  for (std::size_t i = 0; i < candidates.size(); ++k) {
    const Candidate& first = candidates[i];
    std::vector<std::uint32_t> ids;
    for (; i < candidates.size() && std::get<0>(key(candidates[i])) == std::get<0>(key(first)) &&
           std::get<1>(key(candidates[i])) == std::get<1>(key(first));
         ++i) {
      ids.push_back(candidates[i].id);
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    ASSERT_LT(k, g.segments.size());
    const GraphSegment& e = g.segments[k];
    EXPECT_EQ(e.line_id, first.id) << "edge " << k;
    EXPECT_EQ(e.line_ids.to_vector(), ids) << "edge " << k;
    EXPECT_EQ(e.start.x, segs[first.segment].x0) << "edge " << k;
    EXPECT_EQ(e.start.y, segs[first.segment].y0) << "edge " << k;
    EXPECT_EQ(g.half_edges[2 * k].from, first.a) << "edge " << k;
    EXPECT_EQ(g.half_edges[2 * k].to, first.b) << "edge " << k;
  }
  EXPECT_EQ(k, g.segments.size());
  EXPECT_GT(g.node_degree[node_at(g, -3, -3)], 16u);
}

// ---- Angular order ----

TEST(AngularOrder, CounterClockwiseFromEastWithNearerFirstOnOneRay) {
  struct Case {
    const char* name;
    std::vector<XY> targets;   // creation order, all from (0, 0)
    std::vector<XY> expected;  // counter-clockwise order
  };
  const std::vector<Case> cases = {
      {"compass", {{0, -1}, {-1, 0}, {0, 1}, {1, 0}}, {{1, 0}, {0, 1}, {-1, 0}, {0, -1}}},
      {"one ray", {{2, 2}, {1, 1}, {-3, 0}}, {{1, 1}, {2, 2}, {-3, 0}}},
      {"one quadrant", {{1, 2}, {2, 1}, {1, 1}}, {{2, 1}, {1, 1}, {1, 2}}},
      {"tiny angle", {{1e9, 1 + 1e-7}, {1e9, 1}}, {{1e9, 1}, {1e9, 1 + 1e-7}}},
      {"diagonals", {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}}, {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}}},
  };
  for (const Case& c : cases) {
    std::vector<Segment> segs;
    for (const XY& t : c.targets) segs.push_back(seg(0, 0, t.x, t.y));
    PlanarGraph g;
    build_planar_graph(g, segs);
    sort_node_edges(g);
    std::vector<XY> got;
    for (std::uint64_t h : g.node_edges[node_at(g, 0, 0)]) {
      got.push_back({g.node_x[g.half_edges[h].to], g.node_y[g.half_edges[h].to]});
    }
    ASSERT_EQ(got.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_TRUE(got[i] == c.expected[i]) << c.name << " #" << i << ": " << got[i].x << "," << got[i].y;
    }
  }
}

TEST(AngularOrder, LongListsSortLikeShortOnes) {
  // More spokes than the insertion-sort cut-off, created in scrambled order.
  std::vector<Segment> segs;
  const int n = 40;
  std::vector<int> order(n);
  for (int i = 0; i < n; ++i) order[i] = (i * 17) % n;
  for (int k : order) {
    const double a = 2 * M_PI * k / n;
    segs.push_back(seg(0, 0, std::round(1000 * std::cos(a)), std::round(1000 * std::sin(a))));
  }
  PlanarGraph g;
  build_planar_graph(g, segs);
  sort_node_edges(g);
  auto list = g.node_edges[node_at(g, 0, 0)];
  ASSERT_EQ(list.size(), static_cast<std::size_t>(n));
  double prev = -1;
  for (std::uint64_t h : list) {
    double ang = std::atan2(g.node_y[g.half_edges[h].to], g.node_x[g.half_edges[h].to]);
    if (ang < 0) ang += 2 * M_PI;
    EXPECT_GT(ang, prev);
    prev = ang;
  }
}

TEST(AngularOrder, LongListsFollowTheComparatorOnAxesAndSharedRays) {
  // Spokes around a centre off the origin, in scrambled order and both
  // directions: on the axes, the diagonals and a few shared rays at several
  // lengths; and every grid point of a wide square, enough for the list to
  // be sorted by several workers, where many targets share a ray.
  std::vector<std::vector<XY>> fixtures(2);
  for (int len : {3, 1, 2}) {
    for (XY d : std::vector<XY>{{1, 0}, {0, 1}, {-1, 0}, {0, -1}, {1, 1}, {-1, 1}, {-1, -1}, {1, -1}, {2, 1}, {-1, -3}}) {
      fixtures[0].push_back({5 + len * d.x, 7 + len * d.y});
    }
  }
  for (int x = -75; x <= 75; ++x) {
    for (int y = -75; y <= 75; ++y) {
      if (x != 0 || y != 0) fixtures[1].push_back({5.0 + x, 7.0 + y});
    }
  }
  for (const std::vector<XY>& targets : fixtures) {
    std::vector<Segment> segs;
    for (std::size_t i = 0; i < targets.size(); ++i) {
      const XY t = targets[(i * 7919) % targets.size()];
      segs.push_back(i % 2 ? seg(5, 7, t.x, t.y) : seg(t.x, t.y, 5, 7));
    }
    PlanarGraph g;
    build_planar_graph(g, segs);
    const std::uint64_t center = node_at(g, 5, 7);
    std::vector<std::uint64_t> expected = list_of(g, center);
    ASSERT_EQ(expected.size(), targets.size());
    std::stable_sort(expected.begin(), expected.end(),
                     [&](std::uint64_t a, std::uint64_t b) { return angular_edge_less(g, a, b, 5, 7); });
    sort_node_edges(g);
    EXPECT_EQ(list_of(g, center), expected) << targets.size() << " spokes";
    // East first, nearest first along it.
    EXPECT_EQ(g.node_x[g.half_edges[expected[0]].to], 6.0);
    EXPECT_EQ(g.node_y[g.half_edges[expected[0]].to], 7.0);
  }
}

// ---- Dangles ----

TEST(Dangles, IsolatedSegmentIsOneDangleAndNoRing) {
  GraphRun run = run_graph({seg(0, 0, 1, 0, 3)});
  ASSERT_EQ(run.dangles.size(), 1u);
  EXPECT_TRUE(run.faces.rings.empty());
  EXPECT_TRUE(run.faces.cut_edges.empty());
}

TEST(Dangles, PathIsRemovedFromTheHighestLeafInward) {
  // a = (0,0) has a lower index than c = (2,0).
  GraphRun run = run_graph({seg(0, 0, 1, 0), seg(1, 0, 2, 0)});
  ASSERT_EQ(run.dangles.size(), 2u);
  EXPECT_EQ(run.dangles[0][0].x, 1.0);  // b-c first
  EXPECT_EQ(run.dangles[0][1].x, 2.0);
  EXPECT_EQ(run.dangles[1][0].x, 0.0);  // then a-b
  EXPECT_EQ(run.dangles[1][1].x, 1.0);
}

TEST(Dangles, SquareWithTailKeepsTheSquare) {
  // The tail is stored from its free end towards the corner.
  GraphRun run = run_graph(concat({square(0, 0, 1), {seg(3, 3, 1, 1, 9)}}));
  ASSERT_EQ(run.dangles.size(), 1u);
  EXPECT_TRUE(run.dangles[0][0] == (Coord3{3, 3, 0}));
  EXPECT_TRUE(run.dangles[0][1] == (Coord3{1, 1, 0}));
  EXPECT_EQ(run.graph.node_degree[node_at(run.graph, 1, 1)], 2u);
  std::size_t live = 0;
  for (const HalfEdge& h : run.graph.half_edges) live += !h.removed;
  EXPECT_EQ(live, 8u);
  EXPECT_EQ(run.faces.rings.size(), 2u);
}

TEST(Dangles, TreeHangingOffACycleGoesWhole) {
  // A branching tree attached at (1,1): three leaves, five edges.
  GraphRun run = run_graph(concat({square(0, 0, 1), polyline({{1, 1}, {2, 2}, {3, 2}}),
                                   {seg(2, 2, 2, 3), seg(3, 2, 4, 2), seg(3, 2, 3, 1)}}));
  EXPECT_EQ(run.dangles.size(), 5u);
  EXPECT_EQ(run.graph.node_degree[node_at(run.graph, 1, 1)], 2u);
  EXPECT_EQ(run.faces.rings.size(), 2u);
}

TEST(Dangles, CyclesAloneLoseNothing) {
  GraphRun run = run_graph(concat({square(0, 0, 1), square(1, 0, 1)}));
  EXPECT_TRUE(run.dangles.empty());
  EXPECT_EQ(run.graph.node_degree[node_at(run.graph, 1, 0)], 3u);
}

}  // namespace
}  // namespace facetloom
