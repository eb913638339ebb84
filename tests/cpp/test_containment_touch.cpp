// Touch policies, geometric and by graph keys, with their work counters.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "containment/touch_policy.h"
#include "test_containment_fixtures.h"

namespace facetloom {
namespace {

using testing::closed_ring;
using testing::square;

constexpr TouchPolicy kPoint = TouchPolicy::AllowPointTouchDisallowEdgeShare;
constexpr TouchPolicy kDisjoint = TouchPolicy::TreatAnyTouchAsDisjoint;
constexpr TouchPolicy kEdge = TouchPolicy::AllowEdgeShare;

struct Counters {
  std::uint64_t edge_checks, edge_pairs, vertex_checks, vertex_pairs;
};

TEST(TouchPolicy, GeometricTestsOnTheThreeInnerRings) {
  const Ring container = square(0, 0, 10);
  struct Case {
    const char* name;
    Ring inner;
    TouchPolicy policy;
    bool allowed;
    Counters counts;
  };
  const Ring two_sides = closed_ring({{0, 0}, {0, 5}, {5, 5}, {5, 0}});
  const Ring corner = closed_ring({{0, 0}, {2, 3}, {3, 2}});
  const Ring mid_side = closed_ring({{5, 0}, {6, 3}, {4, 3}});
  const Case cases[] = {
      // The shared bottom side is found at the 4th pair of the first row.
      {"two sides", two_sides, kPoint, false, {1, 4, 0, 0}},
      {"two sides", two_sides, kDisjoint, false, {1, 4, 0, 0}},
      {"two sides", two_sides, kEdge, true, {0, 0, 0, 0}},
      // No shared edge: all 4 x 3 pairs; the shared corner is the first vertex pair.
      {"corner", corner, kPoint, true, {1, 12, 0, 0}},
      {"corner", corner, kDisjoint, false, {1, 12, 1, 1}},
      {"corner", corner, kEdge, true, {0, 0, 0, 0}},
      // A touch in the middle of a side is no shared vertex: all 5 x 4 pairs.
      {"mid side", mid_side, kPoint, true, {1, 12, 0, 0}},
      {"mid side", mid_side, kDisjoint, true, {1, 12, 1, 20}},
      {"mid side", mid_side, kEdge, true, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    ContainmentStats s;
    EXPECT_EQ(touch_policy_allows(container, std::nullopt, c.inner, std::nullopt, c.policy, &s), c.allowed)
        << c.name << " policy " << static_cast<int>(c.policy);
    EXPECT_EQ(s.shared_edge_checks, c.counts.edge_checks) << c.name;
    EXPECT_EQ(s.shared_edge_pair_checks, c.counts.edge_pairs) << c.name;
    EXPECT_EQ(s.shared_vertex_checks, c.counts.vertex_checks) << c.name;
    EXPECT_EQ(s.shared_vertex_pair_checks, c.counts.vertex_pairs) << c.name;
    EXPECT_EQ(s.graph_edge_key_checks + s.graph_vertex_id_checks, 0u);
    // Without a stats record the answer is the same.
    EXPECT_EQ(touch_policy_allows(container, std::nullopt, c.inner, std::nullopt, c.policy, nullptr),
              c.allowed);
  }
}

TEST(TouchPolicy, GeometricToleranceAndDegenerateSegments) {
  const Ring container = square(0, 0, 10);
  // An inner side 1e-11 above the container's bottom counts as on it; 1e-9 does not.
  const Ring near = closed_ring({{2, 1e-11}, {2, 4}, {6, 4}, {6, 1e-11}});
  const Ring apart = closed_ring({{2, 1e-9}, {2, 4}, {6, 4}, {6, 1e-9}});
  EXPECT_FALSE(touch_policy_allows(container, std::nullopt, near, std::nullopt, kPoint, nullptr));
  EXPECT_TRUE(touch_policy_allows(container, std::nullopt, apart, std::nullopt, kPoint, nullptr));
  // Overlap no longer than 1e-10 is no shared edge.
  const Ring short_overlap = closed_ring({{10 - 5e-11, 0}, {10 + 5, 0}, {10 + 5, -5}});
  EXPECT_TRUE(touch_policy_allows(container, std::nullopt, short_overlap, std::nullopt, kPoint, nullptr));
  // A zero-length container segment is skipped but its row of pairs is counted.
  Ring repeated = square(0, 0, 10);
  repeated.insert(repeated.begin() + 1, repeated[0]);  // 6 coordinates, first segment empty
  ContainmentStats s;
  EXPECT_TRUE(touch_policy_allows(repeated, std::nullopt, closed_ring({{1, 1}, {2, 1}, {2, 2}}),
                                  std::nullopt, kPoint, &s));
  EXPECT_EQ(s.shared_edge_pair_checks, 5u * 3u);
  // Rings too short for a segment: no shared edge and no pair.
  ContainmentStats t;
  EXPECT_TRUE(touch_policy_allows(container, std::nullopt, Ring{{0, 0, 0}}, std::nullopt, kPoint, &t));
  EXPECT_EQ(t.shared_edge_checks, 1u);
  EXPECT_EQ(t.shared_edge_pair_checks, 0u);
}

TEST(TouchPolicy, GraphKeysDecideAloneWhenBothRingsHaveThem) {
  const Ring container = square(0, 0, 10);
  const Ring two_sides = closed_ring({{0, 0}, {0, 5}, {5, 5}, {5, 0}});  // shares edges geometrically
  const auto outer = testing::graph_keys({{0, 1}, {0, 3}, {1, 2}, {2, 3}}, {0, 1, 2, 3});
  struct Case {
    const char* name;
    RingGraphKeys inner_keys;
    TouchPolicy policy;
    bool allowed;
    std::uint64_t edge_key_checks, vertex_id_checks;
  };
  const Case cases[] = {
      // (0,1) (0,3) (1,2) pass below (2,3), which matches on the 4th comparison.
      {"shared edge", testing::graph_keys({{2, 3}, {3, 7}}, {2, 3, 7}), kPoint, false, 4, 0},
      {"shared edge", testing::graph_keys({{2, 3}, {3, 7}}, {2, 3, 7}), kDisjoint, false, 4, 0},
      {"shared node", testing::graph_keys({{3, 7}, {7, 8}}, {3, 7, 8}), kPoint, true, 4, 0},
      {"shared node", testing::graph_keys({{3, 7}, {7, 8}}, {3, 7, 8}), kDisjoint, false, 4, 4},
      // Geometry that shares two sides does not count against disjoint keys.
      {"disjoint keys", testing::graph_keys({{7, 8}, {8, 9}}, {7, 8, 9}), kDisjoint, true, 4, 4},
      {"empty keys", testing::graph_keys({}, {}), kDisjoint, true, 0, 0},
  };
  for (const Case& c : cases) {
    ContainmentStats s;
    EXPECT_EQ(touch_policy_allows(container, outer, two_sides, c.inner_keys, c.policy, &s), c.allowed)
        << c.name;
    EXPECT_EQ(s.shared_edge_checks, 1u) << c.name;
    EXPECT_EQ(s.graph_edge_key_checks, c.edge_key_checks) << c.name;
    EXPECT_EQ(s.graph_vertex_id_checks, c.vertex_id_checks) << c.name;
    EXPECT_EQ(s.shared_edge_pair_checks + s.shared_vertex_pair_checks, 0u) << c.name;
  }
  // Keys on one side only: the geometric test runs.
  ContainmentStats s;
  EXPECT_FALSE(touch_policy_allows(container, outer, two_sides, std::nullopt, kPoint, &s));
  EXPECT_EQ(s.shared_edge_pair_checks, 4u);
}

// The geometric tests written out as plain double loops over every pair.
struct Reference {
  bool edge = false, vertex = false;
  std::uint64_t edge_pairs = 0, vertex_pairs = 0;
};

Reference reference_touch(const Ring& c, const Ring& i) {
  Reference r;
  if (c.size() >= 2 && i.size() >= 2) {
    for (std::size_t j = 0; j + 1 < c.size() && !r.edge; ++j) {
      const double dx = c[j + 1].x - c[j].x, dy = c[j + 1].y - c[j].y, len2 = dx * dx + dy * dy;
      for (std::size_t k = 0; k + 1 < i.size() && !r.edge; ++k) {
        ++r.edge_pairs;
        if (len2 <= 1e-20) continue;
        const double ax = i[k].x - c[j].x, ay = i[k].y - c[j].y;
        const double bx = i[k + 1].x - c[j].x, by = i[k + 1].y - c[j].y;
        const double ca = dx * ay - dy * ax, cb = dx * by - dy * bx;
        if (!(ca * ca <= len2 * 1e-20 && cb * cb <= len2 * 1e-20)) continue;
        const double ta = (ax * dx + ay * dy) / len2, tb = (bx * dx + by * dy) / len2;
        const double lo = std::fmax(std::fmin(ta, tb), 0.0), hi = std::fmin(std::fmax(ta, tb), 1.0);
        r.edge = lo < hi && (hi - lo) * (hi - lo) * len2 > 1e-20;
      }
    }
  }
  for (std::size_t j = 0; j < c.size() && !r.vertex; ++j) {
    for (std::size_t k = 0; k < i.size() && !r.vertex; ++k) {
      ++r.vertex_pairs;
      const double dx = c[j].x - i[k].x, dy = c[j].y - i[k].y;
      r.vertex = dx * dx + dy * dy <= 1e-20;
    }
  }
  return r;
}

// A ring's bounds as its prepared summary holds them.
RingBounds prepared_bounds(const Ring& r) {
  RingBounds b{r[0].x, r[0].y, r[0].x, r[0].y};
  for (const Coord3& p : r) {
    if (p.x < b.min_x) b.min_x = p.x;
    if (p.x > b.max_x) b.max_x = p.x;
    if (p.y < b.min_y) b.min_y = p.y;
    if (p.y > b.max_y) b.max_y = p.y;
  }
  return b;
}

TEST(TouchPolicy, GeometricAnswersAndPairCountsMatchTheFullDoubleLoop) {
  // Random rings on a coarse grid, far from the origin, with vertices nudged
  // by amounts on both sides of the tolerance: the answers and the exact pair
  // counts must be those of visiting every pair.
  std::mt19937_64 rng(2024);
  std::uniform_int_distribution<int> grid(0, 6);
  const double nudges[] = {0.0, 0.0, 0.0, 3e-11, -3e-11, 2e-10, -2e-10, 1e-9};
  std::uniform_int_distribution<int> pick(0, 7);
  int edge_hits = 0, vertex_hits = 0;
  for (double base : {0.0, 1e6, -3e9}) {
    for (int trial = 0; trial < 3000; ++trial) {
      // Inner rings are smaller, so many container segments lie beyond them.
      auto ring = [&](int n, int scale) {
        Ring r;
        const double ox = base + grid(rng) % 3, oy = base + grid(rng) % 3;
        for (int v = 0; v < n; ++v) {
          r.push_back(Coord3{ox + grid(rng) % scale + nudges[pick(rng)], oy + grid(rng) % scale + nudges[pick(rng)], 0});
        }
        r.push_back(r.front());
        return r;
      };
      Ring c = ring(3 + trial % 18, 7);
      const Ring i = ring(3 + trial % 7, 3);
      // Now and then a NaN inside the container, which no pair test matches.
      if (trial % 13 == 0) (trial % 2 ? c[1].x : c[2].y) = std::numeric_limits<double>::quiet_NaN();
      const Reference want = reference_touch(c, i);
      edge_hits += want.edge;
      vertex_hits += want.vertex;
      // Plain rings; the container's columns with prepared bounds; and those
      // with the container's edge index as well.
      OutputPolygon shell;
      shell.exterior = c;
      const RingSoa columns = build_ring_soa(c);
      const RingEdgeIndex edges = build_ring_edge_index(shell);
      for (int form = 0; form < 3; ++form) {
        ContainmentStats s;
        const bool allowed =
            form == 0 ? touch_policy_allows(c, std::nullopt, i, std::nullopt, kDisjoint, &s)
                      : touch_policy_allows(columns, std::nullopt, prepared_bounds(c), i, std::nullopt,
                                            prepared_bounds(i), form == 2 ? &edges : nullptr, kDisjoint, &s);
        ASSERT_EQ(allowed, !want.edge && !want.vertex) << base << " trial " << trial << " form " << form;
        ASSERT_EQ(s.shared_edge_pair_checks, want.edge_pairs) << base << " trial " << trial << " form " << form;
        ASSERT_EQ(s.shared_vertex_pair_checks, want.edge ? 0u : want.vertex_pairs)
            << base << " trial " << trial << " form " << form;
      }
    }
  }
  EXPECT_GT(edge_hits, 100);
  EXPECT_GT(vertex_hits, 100);
}

TEST(TouchPolicy, HugeCoordinatesAnswerAsTheFullDoubleLoop) {
  // A long flat container whose bottom side squares past the largest double
  // at the larger scales, and an inner ring of 17 coordinates far above that
  // side: whatever the arithmetic makes of such a pair, the answer and the
  // pair count are those of visiting every pair.
  for (double half : {1e100, 1e150, 4e153, 1e154, 1e200}) {
    const Ring container = closed_ring({{-half, 0}, {half, 0}, {half, half * 1e-4}, {-half, half * 1e-4}});
    const Ring inner = testing::regular_polygon(0, half * 1e-5, 1, 16);
    const Reference want = reference_touch(container, inner);
    ContainmentStats s;
    EXPECT_EQ(touch_policy_allows(container, std::nullopt, inner, std::nullopt, kPoint, &s), !want.edge)
        << half;
    EXPECT_EQ(s.shared_edge_pair_checks, want.edge_pairs) << half;
  }
}

}  // namespace
}  // namespace facetloom
