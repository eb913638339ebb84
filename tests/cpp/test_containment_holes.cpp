// Hole assignment, the nested-shell filter and the containment phase over
// hand-built classified rings.
#include <gtest/gtest.h>

#include <tbb/global_control.h>

#include <algorithm>
#include <random>

#include "containment/containment_phase.h"
#include "containment/hole_assignment.h"
#include "test_containment_fixtures.h"

namespace facetloom {
namespace {

using testing::add_traced_square;
using testing::candidate;
using testing::classified;
using testing::closed_ring;
using testing::square;

PolygonizerOptions stats_options() {
  PolygonizerOptions o;
  o.diagnostics.enabled = true;
  return o;
}

ContainmentOutput run(std::vector<RingCandidate> rings, const PolygonizerOptions& options = {},
                      bool stats = true) {
  return run_containment_phase(classified(std::move(rings)), {}, {}, options, stats);
}

// The ring clockwise, as a hole.
Ring as_hole(Ring r) {
  if (signed_ring_area(r) > 0.0) std::reverse(r.begin(), r.end());
  return r;
}

TEST(HoleAssignment, WithoutShellsEveryHoleIsUnassigned) {
  std::vector<RingCandidate> rings;
  rings.push_back(candidate(square(0, 0, 2, false)));
  rings.push_back(candidate(square(5, 5, 3, false)));
  const ContainmentOutput out = run(std::move(rings));
  EXPECT_TRUE(out.polygons.empty());
  EXPECT_EQ(out.unassigned_hole_count, 2u);
  EXPECT_EQ(out.unassigned_hole_area, 13.0);
}

TEST(HoleAssignment, SmallestContainingShellWins) {
  std::vector<RingCandidate> rings;
  rings.push_back(candidate(square(0, 0, 100), 1));
  rings.push_back(candidate(square(10, 10, 50), 2));
  rings.push_back(candidate(square(20, 20, 5, false), 3));
  const ContainmentOutput out = run(std::move(rings));
  ASSERT_EQ(out.polygons.size(), 2u);
  // Largest first in canonical order.
  EXPECT_TRUE(out.polygons[0].holes.empty());
  ASSERT_EQ(out.polygons[1].holes.size(), 1u);
  EXPECT_EQ(out.polygons[1].holes_line_ids[0], (std::vector<std::uint32_t>{3, 3, 3, 3}));
  EXPECT_EQ(out.unassigned_hole_count, 0u);
}

TEST(HoleAssignment, LoneSquareLeavesItsOutsideUnassigned) {
  // The area window is strict: the outside ring has exactly the shell's area.
  std::vector<RingCandidate> rings;
  add_traced_square(rings, 0, 0, 4, 1);
  const ContainmentOutput out = run(std::move(rings));
  ASSERT_EQ(out.polygons.size(), 1u);
  EXPECT_TRUE(out.polygons[0].holes.empty());
  EXPECT_EQ(out.unassigned_hole_count, 1u);
  EXPECT_EQ(out.unassigned_hole_area, 16.0);
  EXPECT_EQ(out.stats.envelope_candidates, 1u);
  EXPECT_EQ(out.stats.area_rejections, 1u);
  EXPECT_EQ(out.stats.point_in_ring_calls, 0u);
}

TEST(HoleAssignment, TouchPoliciesDecideHolesThatTouchTheShell) {
  const Ring shell = square(0, 0, 10);
  // The three inner rings, clockwise as holes.
  const Ring two_sides = as_hole(closed_ring({{0, 0}, {0, 5}, {5, 5}, {5, 0}}));
  const Ring corner = as_hole(closed_ring({{0, 0}, {2, 3}, {3, 2}}));
  const Ring mid_side = as_hole(closed_ring({{5, 0}, {6, 3}, {4, 3}}));
  struct Case {
    const char* name;
    const Ring* hole;
    TouchPolicy policy;
    bool assigned;
    std::uint64_t edge_checks, vertex_checks;
  };
  const Case cases[] = {
      {"two sides", &two_sides, TouchPolicy::AllowPointTouchDisallowEdgeShare, false, 1, 0},
      {"two sides", &two_sides, TouchPolicy::TreatAnyTouchAsDisjoint, false, 1, 0},
      {"two sides", &two_sides, TouchPolicy::AllowEdgeShare, true, 0, 0},
      {"corner", &corner, TouchPolicy::AllowPointTouchDisallowEdgeShare, true, 1, 0},
      {"corner", &corner, TouchPolicy::TreatAnyTouchAsDisjoint, false, 1, 1},
      {"corner", &corner, TouchPolicy::AllowEdgeShare, true, 0, 0},
      {"mid side", &mid_side, TouchPolicy::AllowPointTouchDisallowEdgeShare, true, 1, 0},
      {"mid side", &mid_side, TouchPolicy::TreatAnyTouchAsDisjoint, true, 1, 1},
      {"mid side", &mid_side, TouchPolicy::AllowEdgeShare, true, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<RingCandidate> rings;
    rings.push_back(candidate(shell));
    rings.push_back(candidate(*c.hole));
    PolygonizerOptions o = stats_options();
    o.containment.touch_policy = c.policy;
    const ContainmentOutput out = run(std::move(rings), o);
    ASSERT_EQ(out.polygons.size(), 1u) << c.name;
    EXPECT_EQ(out.polygons[0].holes.size(), c.assigned ? 1u : 0u) << c.name << " " << static_cast<int>(c.policy);
    EXPECT_EQ(out.unassigned_hole_count, c.assigned ? 0u : 1u) << c.name;
    EXPECT_EQ(out.stats.point_in_ring_calls, 1u) << c.name;
    EXPECT_EQ(out.stats.shared_edge_checks, c.edge_checks) << c.name;
    EXPECT_EQ(out.stats.shared_vertex_checks, c.vertex_checks) << c.name;
  }
}

TEST(HoleAssignment, HoleRefusedByItsSmallestShellStaysUnassigned) {
  // A triangle hole touching the corner of the island B, which lies inside
  // A. B is the smallest shell that contains the hole; A holds B inside a
  // hole of its own, so the hole B refuses has no place in A either. The
  // search still tests both shells, in either order.
  const Ring a = square(0, 0, 100), b = square(20, 20, 60);
  const Ring triangle = as_hole(closed_ring({{20, 20}, {40, 30}, {30, 40}}));
  for (bool a_first : {true, false}) {
    for (TouchPolicy policy : {TouchPolicy::AllowPointTouchDisallowEdgeShare, TouchPolicy::TreatAnyTouchAsDisjoint,
                               TouchPolicy::AllowEdgeShare}) {
      SCOPED_TRACE(::testing::Message() << (a_first ? "A first" : "B first") << ", policy " << static_cast<int>(policy));
      std::vector<RingCandidate> rings;
      rings.push_back(candidate(a_first ? a : b));
      rings.push_back(candidate(a_first ? b : a));
      rings.push_back(candidate(triangle, 3));
      PolygonizerOptions o = stats_options();
      o.containment.touch_policy = policy;
      const ContainmentOutput out = run(std::move(rings), o);
      const bool refused = policy == TouchPolicy::TreatAnyTouchAsDisjoint;
      ASSERT_EQ(out.polygons.size(), 2u);
      for (const OutputPolygon& p : out.polygons) {
        const bool island = signed_ring_area(p.exterior) == 3600.0;
        EXPECT_EQ(p.holes.size(), island && !refused ? 1u : 0u) << "shell of area " << signed_ring_area(p.exterior);
      }
      EXPECT_EQ(out.unassigned_hole_count, refused ? 1u : 0u);
      EXPECT_EQ(out.unassigned_hole_area, refused ? 150.0 : 0.0);
      EXPECT_EQ(out.stats.envelope_candidates, 2u);
      EXPECT_EQ(out.stats.area_rejections + out.stats.point_in_ring_calls, 2u);
      if (refused) {
        // A refusal does not narrow the area window: both shells are tested.
        EXPECT_EQ(out.stats.point_in_ring_calls, 2u);
        EXPECT_EQ(out.stats.shared_vertex_checks, 2u);
      }
    }
  }
}

TEST(HoleAssignment, GraphKeysReplaceGeometryInTheTouchTest) {
  // A hole that shares two sides geometrically but no graph edge is allowed.
  std::vector<RingCandidate> rings;
  rings.push_back(candidate(square(0, 0, 10), 1, testing::graph_keys({{0, 1}, {0, 3}, {1, 2}, {2, 3}}, {0, 1, 2, 3})));
  rings.push_back(candidate(as_hole(closed_ring({{0, 0}, {0, 5}, {5, 5}, {5, 0}})), 2,
                            testing::graph_keys({{4, 5}, {4, 7}, {5, 6}, {6, 7}}, {4, 5, 6, 7})));
  const ContainmentOutput out = run(std::move(rings), stats_options());
  ASSERT_EQ(out.polygons.size(), 1u);
  EXPECT_EQ(out.polygons[0].holes.size(), 1u);
  EXPECT_EQ(out.stats.graph_edge_key_checks, 4u);
  EXPECT_EQ(out.stats.shared_edge_pair_checks, 0u);
}

TEST(HoleAssignment, CountersOfOneHoleAmongSeveralShells) {
  std::vector<RingCandidate> rings;
  rings.push_back(candidate(square(0, 0, 100)));   // box covers, area window passes, inside
  rings.push_back(candidate(square(0, 0, 60)));    // box covers, inside, smaller: replaces
  rings.push_back(candidate(closed_ring({{0, 0}, {100, 0}, {0, 100}})));  // box covers; order decides
  rings.push_back(candidate(square(70, 70, 20)));  // box misses
  rings.push_back(candidate(square(40, 40, 2, false)));
  const ContainmentOutput out = run(std::move(rings), stats_options());
  EXPECT_EQ(out.unassigned_hole_count, 0u);
  // The three shells whose boxes contain the hole's box are met; how many pass
  // the shrinking area window depends on the order met, but every one is
  // either rejected by area or point-tested.
  EXPECT_EQ(out.stats.envelope_candidates, 3u);
  EXPECT_EQ(out.stats.area_rejections + out.stats.point_in_ring_calls, 3u);
  EXPECT_GE(out.stats.point_in_ring_calls, 1u);
  // Every shell tested contains the hole's probe point, so each point test is
  // followed by one touch test.
  EXPECT_EQ(out.stats.shared_edge_checks, out.stats.point_in_ring_calls);
  EXPECT_EQ(out.stats.prepared_shells, 4u);
  // The hole lands in the 60-square (area 3600 < triangle 5000 < 10000).
  for (const OutputPolygon& p : out.polygons) {
    EXPECT_EQ(p.holes.size(), signed_ring_area(p.exterior) == 3600.0 ? 1u : 0u);
  }
}

TEST(HoleAssignment, EdgeIndexIsBuiltAtTheSixtyFourthQueryOfA65CoordinateShell) {
  for (int vertices : {64, 63}) {  // 65 and 64 coordinates
    std::vector<OutputPolygon> shells(1);
    shells[0].exterior = testing::regular_polygon(0, 0, 100, vertices);
    for (bool stats_on : {true, false}) {
      ContainmentIndex index = build_containment_index(shells, {std::nullopt});
      ContainmentStats stats;
      for (int q = 1; q <= 70; ++q) {
        EXPECT_TRUE(point_in_shell(index, 0, shells, 1.0 + q * 0.01, -2.0, stats_on ? &stats : nullptr));
        const bool built = index.prepared[0].edge_index.get() != nullptr;
        EXPECT_EQ(built, vertices == 64 && q >= 64) << "vertices " << vertices << " query " << q;
      }
      // Without statistics a short shell never touches its counter.
      const std::uint64_t counted = index.prepared[0].query_count.load();
      EXPECT_EQ(counted, (stats_on || vertices == 64) ? 70u : 0u);
      if (stats_on) {
        EXPECT_EQ(stats.point_in_ring_calls, 70u);
      }
    }
  }
}

TEST(HoleAssignment, SeventyHolesInA65CoordinateShell) {
  std::vector<RingCandidate> rings;
  rings.push_back(candidate(testing::regular_polygon(0, 0, 100, 64)));
  for (int h = 0; h < 70; ++h) {
    rings.push_back(candidate(square(-40 + (h % 10) * 8, -40 + (h / 10) * 8, 2, false), 10 + h));
  }
  for (bool stats_on : {true, false}) {
    const ContainmentOutput out = run(rings, stats_options(), stats_on);
    ASSERT_EQ(out.polygons.size(), 1u);
    EXPECT_EQ(out.polygons[0].holes.size(), 70u);
    EXPECT_EQ(out.unassigned_hole_count, 0u);
    EXPECT_EQ(out.stats.max_point_in_ring_calls_per_shell, stats_on ? 70u : 0u);
    EXPECT_EQ(out.stats.shells_with_64_plus_point_in_ring_calls, stats_on ? 1u : 0u);
    EXPECT_EQ(out.stats.point_in_ring_calls, stats_on ? 70u : 0u);
  }
}

TEST(NestedShellFilter, KeepFlags) {
  struct Case {
    const char* name;
    std::vector<Ring> shells;
    std::vector<bool> keep;
    TouchPolicy policy = TouchPolicy::AllowPointTouchDisallowEdgeShare;
  };
  const Case cases[] = {
      {"three nested", {square(0, 0, 30), square(5, 5, 20), square(10, 10, 5)}, {true, false, true}},
      {"inner listed first", {square(10, 10, 5), square(5, 5, 20), square(0, 0, 30)}, {true, false, true}},
      {"side by side", {square(0, 0, 10), square(20, 0, 10)}, {true, true}},
      // Equal area, each probe point inside the other: the later one is counted.
      // (They share every edge, so only a policy that allows that counts them.)
      {"equal twins", {square(0, 0, 10), square(0, 0, 10)}, {true, false}, TouchPolicy::AllowEdgeShare},
      {"equal twins, edges refused", {square(0, 0, 10), square(0, 0, 10)}, {true, true}},
      // Three coordinates have no probe point; a shell without coordinates is not valid.
      {"no probe point", {Ring{{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}, Ring{}}, {false, false}},
  };
  for (const Case& c : cases) {
    std::vector<OutputPolygon> shells(c.shells.size());
    for (std::size_t k = 0; k < shells.size(); ++k) shells[k].exterior = c.shells[k];
    ContainmentIndex index =
        build_containment_index(shells, std::vector<std::optional<RingGraphKeys>>(shells.size()));
    ContainmentStats stats;
    EXPECT_EQ(filter_nested_shells(index, shells, c.policy, &stats), c.keep)
        << c.name;
  }
}

TEST(NestedShellFilter, TouchPolicyRefusesContainmentOfAnEdgeSharingShell) {
  // The inner shell shares the outer one's bottom side: under the default
  // policy it is not inside, so it is kept.
  std::vector<OutputPolygon> shells(2);
  shells[0].exterior = square(0, 0, 10);
  shells[1].exterior = square(0, 0, 5);
  for (auto [policy, keep_inner] : {std::pair{TouchPolicy::AllowPointTouchDisallowEdgeShare, true},
                                    std::pair{TouchPolicy::AllowEdgeShare, false}}) {
    ContainmentIndex index = build_containment_index(shells, {std::nullopt, std::nullopt});
    ContainmentStats stats;
    const auto keep = filter_nested_shells(index, shells, policy, &stats);
    EXPECT_EQ(keep, (std::vector<bool>{true, keep_inner}));
    // The outer shell meets only itself; the inner one meets both.
    EXPECT_EQ(stats.envelope_candidates, 3u);
    EXPECT_EQ(stats.area_rejections, 0u);
    EXPECT_EQ(stats.point_in_ring_calls, 1u);
  }
}

// Three nested traced squares A > B > C. Without the filter each is a polygon
// with the next one's outside as its hole. With it, B is dropped and the hole
// that C's outside forms inside B disappears with B: the result is A - B and
// C, never A with two holes.
TEST(NestedShellFilter, DroppedShellTakesItsHolesAlong) {
  std::vector<RingCandidate> rings;
  add_traced_square(rings, 0, 0, 30, 1);
  add_traced_square(rings, 5, 5, 20, 2);
  add_traced_square(rings, 10, 10, 10, 3);

  const ContainmentOutput all = run(rings, stats_options());
  ASSERT_EQ(all.polygons.size(), 3u);
  for (const OutputPolygon& p : all.polygons) EXPECT_EQ(p.holes.size(), p.exterior[1].x == 20 ? 0u : 1u);
  EXPECT_EQ(all.unassigned_hole_count, 1u);

  PolygonizerOptions only = stats_options();
  only.extract_only_polygonal = true;
  const ContainmentOutput out = run(rings, only);
  ASSERT_EQ(out.polygons.size(), 2u);
  EXPECT_EQ(out.polygons[0].exterior, square(0, 0, 30));
  ASSERT_EQ(out.polygons[0].holes.size(), 1u);
  EXPECT_EQ(signed_ring_area(out.polygons[0].holes[0]), -400.0);
  EXPECT_EQ(out.polygons[1].exterior, square(10, 10, 10));
  EXPECT_TRUE(out.polygons[1].holes.empty());
  EXPECT_EQ(out.unassigned_hole_count, 1u);
  EXPECT_EQ(out.stats.prepared_shells, 3u);
}

bool same_output(const ContainmentOutput& a, const ContainmentOutput& b) {
  return testing::same_polygons(a.polygons, b.polygons) && a.invalid_rings == b.invalid_rings && a.unassigned_hole_count == b.unassigned_hole_count &&
         a.unassigned_hole_area == b.unassigned_hole_area;
}

TEST(ContainmentPhase, OutputDoesNotDependOnThreadsOrInputOrder) {
  // A grid of cells, each a shell with a few holes of distinct sizes, inside
  // one frame; every ring carries its own line id.
  std::vector<RingCandidate> rings;
  std::uint32_t id = 1;
  add_traced_square(rings, -1, -1, 202, id++);
  for (int i = 0; i < 20; ++i) {
    for (int j = 0; j < 20; ++j) {
      const double x = i * 10, y = j * 10;
      rings.push_back(candidate(square(x, y, 9), id++));
      rings.push_back(candidate(square(x + 1, y + 1, 1 + (i + j) % 3 * 0.5, false), id++));
      rings.push_back(candidate(square(x + 5, y + 5, 2, false), id++));
      rings.push_back(candidate(closed_ring({{x + 1, y + 7}, {x + 2, y + 7}, {x + 3, y + 7}}), id++));
    }
  }
  const PolygonizerOptions options = stats_options();
  ContainmentOutput reference;
  {
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    reference = run(rings, options);
  }
  ASSERT_EQ(reference.polygons.size(), 401u);
  EXPECT_EQ(reference.invalid_rings.size(), 400u);
  const ContainmentOutput parallel = run(rings, options);
  EXPECT_TRUE(same_output(reference, parallel));
  EXPECT_EQ(reference.stats.point_in_ring_calls, parallel.stats.point_in_ring_calls);
  EXPECT_EQ(reference.stats.envelope_candidates, parallel.stats.envelope_candidates);
  std::mt19937 rng(5);
  for (int round = 0; round < 3; ++round) {
    std::shuffle(rings.begin(), rings.end(), rng);
    EXPECT_TRUE(same_output(reference, run(rings, options))) << "shuffle " << round;
  }
}

}  // namespace
}  // namespace facetloom
