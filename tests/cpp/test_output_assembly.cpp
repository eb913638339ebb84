// Ring starts, hole order, provenance and the area filters of output assembly,
// and the invalid-ring filter.
#include <gtest/gtest.h>

#include <limits>

#include "containment/invalid_rings.h"
#include "containment/output_assembly.h"
#include "test_containment_fixtures.h"

namespace facetloom {
namespace {

using testing::closed_ring;
using testing::square;

TEST(CanonicalRingStart, Cases) {
  using Ids = std::vector<std::uint32_t>;
  struct Case {
    const char* name;
    Ring ring;
    Ids ids;
    Ring expected;
    Ids expected_ids;
  };
  const Case cases[] = {
      {"already first", square(0, 0, 1), {1, 2, 3, 4}, square(0, 0, 1), {1, 2, 3, 4}},
      {"rotated", Ring{{1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}, {1, 0, 0}}, {1, 2, 3, 4},
       Ring{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}}, {4, 1, 2, 3}},
      {"smaller z wins", Ring{{0, 0, 5}, {1, 0, 0}, {0, 0, 2}, {0, 1, 0}, {0, 0, 5}}, {1, 2, 3, 4},
       Ring{{0, 0, 2}, {0, 1, 0}, {0, 0, 5}, {1, 0, 0}, {0, 0, 2}}, {3, 4, 1, 2}},
      {"first of equal minima", Ring{{1, 1, 0}, {0, 0, 0}, {2, 2, 0}, {0, 0, 0}, {1, 1, 0}}, {1, 2, 3, 4},
       Ring{{0, 0, 0}, {2, 2, 0}, {0, 0, 0}, {1, 1, 0}, {0, 0, 0}}, {2, 3, 4, 1}},
      {"minus zero first", Ring{{0.0, 0, 0}, {-0.0, 0, 0}, {0, 1, 0}, {0.0, 0, 0}}, {},
       Ring{{-0.0, 0, 0}, {0, 1, 0}, {0.0, 0, 0}, {-0.0, 0, 0}}, {}},
      {"open list gets closed", Ring{{2, 0, 0}, {0, 0, 0}, {1, 1, 0}}, {7, 8, 9},
       Ring{{0, 0, 0}, {1, 1, 0}, {2, 0, 0}, {0, 0, 0}}, {8, 9, 7}},
      {"closed pair unchanged", Ring{{1, 0, 0}, {1, 0, 0}}, {}, Ring{{1, 0, 0}, {1, 0, 0}}, {}},
      {"single vertex", Ring{{3, 0, 0}}, {}, Ring{{3, 0, 0}}, {}},
  };
  for (const Case& c : cases) {
    Ring ring = c.ring;
    Ids ids = c.ids;
    canonicalize_ring_start(ring, &ids);
    ASSERT_EQ(ring.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < ring.size(); ++i) {
      EXPECT_EQ(ring[i], c.expected[i]) << c.name << " vertex " << i;
      EXPECT_EQ(std::signbit(ring[i].x), std::signbit(c.expected[i].x)) << c.name << " vertex " << i;
    }
    EXPECT_EQ(ids, c.expected_ids) << c.name;
  }
}

PolygonizerOptions plain_options() {
  PolygonizerOptions o;
  o.determinism.canonical_sort = false;
  o.determinism.canonical_ring_rotation = false;
  return o;
}

std::vector<OutputPolygon> assemble_one(Ring exterior, std::vector<Ring> holes, const PolygonizerOptions& o,
                                        std::vector<std::uint32_t> boundary = {}) {
  std::vector<OutputPolygon> shells(1);
  shells[0].exterior = std::move(exterior);
  shells[0].exterior_line_ids.assign(shells[0].exterior.size() - 1, 1);
  shells[0].boundary_line_ids = std::move(boundary);
  std::vector<std::vector<std::uint32_t>> ids;
  for (const Ring& h : holes) ids.emplace_back(h.size() - 1, 2);
  return assemble_output(std::move(shells), {std::move(holes)}, {std::move(ids)}, o);
}

TEST(OutputAssembly, NetAreaAndMinimumFaceArea) {
  struct Case {
    const char* name;
    std::vector<Ring> holes;
    std::optional<double> minimum;
    bool kept;
  };
  // A 10 x 10 shell; the holes are clockwise.
  const Case cases[] = {
      {"no filter", {}, std::nullopt, true},
      {"at the minimum", {square(1, 1, 2, false)}, 96.0, true},
      {"just above it", {square(1, 1, 2, false)}, std::nextafter(96.0, 100.0), false},
      {"holes cover it exactly", {square(0, 0, 10, false)}, std::nullopt, false},
      {"holes exceed it", {square(0, 0, 10, false), square(1, 1, 1, false)}, std::nullopt, false},
      {"zero minimum", {}, 0.0, true},
  };
  for (const Case& c : cases) {
    PolygonizerOptions o = plain_options();
    o.output_filter.minimum_face_area = c.minimum;
    EXPECT_EQ(assemble_one(square(0, 0, 10), c.holes, o).size(), c.kept ? 1u : 0u) << c.name;
  }
  // A positive subnormal net area still counts as positive.
  const double tiny = 5e-324;
  const Ring sliver = closed_ring({{0, 0}, {1, 0}, {0, 2 * tiny}});
  EXPECT_EQ(assemble_one(sliver, {}, plain_options()).size(), 1u);
}

TEST(OutputAssembly, ProvenanceAndBoundaryIds) {
  PolygonizerOptions o = plain_options();
  EXPECT_FALSE(assemble_one(square(0, 0, 1), {}, o, {3, 1})[0].provenance.has_value());

  o.provenance.enabled = true;
  o.input_profile_id = "profile-7";
  auto without_ids = assemble_one(square(0, 0, 1), {}, o, {3, 1});
  ASSERT_TRUE(without_ids[0].provenance.has_value());
  EXPECT_TRUE(without_ids[0].provenance->boundary_line_ids.empty());
  EXPECT_EQ(without_ids[0].provenance->input_profile_id, "profile-7");

  o.provenance.include_boundary_line_ids = true;
  o.input_profile_id.reset();
  auto with_ids = assemble_one(square(0, 0, 1), {}, o, {5, 0, 3, 5, 1, 0});
  EXPECT_EQ(with_ids[0].boundary_line_ids, (std::vector<std::uint32_t>{0, 1, 3, 5}));
  ASSERT_TRUE(with_ids[0].provenance.has_value());
  EXPECT_EQ(with_ids[0].provenance->boundary_line_ids, (std::vector<std::uint64_t>{1, 3, 5}));
  EXPECT_FALSE(with_ids[0].provenance->input_profile_id.has_value());
}

TEST(OutputAssembly, HoleOrderUnderEachDeterminismSetting) {
  // Equal-area holes listed right-to-left, and one larger hole last.
  const std::vector<Ring> holes = {square(30, 0, 2, false), square(20, 5, 2, false), square(20, 1, 2, false),
                                   square(1, 1, 5, false)};
  PolygonizerOptions o;  // all three determinism options on
  auto tie = assemble_one(square(0, 0, 100), holes, o);
  ASSERT_EQ(tie[0].holes.size(), 4u);
  EXPECT_EQ(signed_ring_area(tie[0].holes[0]), -25.0);
  // Ties: box minimum x, then minimum y.
  EXPECT_EQ(tie[0].holes[1][0].x, 20.0);
  EXPECT_EQ(tie[0].holes[1][0].y, 1.0);
  EXPECT_EQ(tie[0].holes[2][0].y, 5.0);
  EXPECT_EQ(tie[0].holes[3][0].x, 30.0);
  // Rotation starts each ring at its smallest vertex and keeps ids alongside.
  for (const Ring& h : tie[0].holes) EXPECT_LT(signed_ring_area(h), 0.0);
  EXPECT_EQ(tie[0].holes_line_ids.size(), 4u);

  o.determinism.stable_tie_breaks = false;
  auto plain = assemble_one(square(0, 0, 100), holes, o);
  EXPECT_EQ(signed_ring_area(plain[0].holes[0]), -25.0);  // ties in any order

  o.determinism.canonical_sort = false;
  o.determinism.canonical_ring_rotation = false;
  auto kept = assemble_one(square(0, 0, 100), holes, o);
  EXPECT_EQ(kept[0].holes, holes);  // assignment order, untouched
}

TEST(OutputAssembly, RingRotationWithoutSortingKeepsHoleOrder) {
  // Exterior and holes listed from a vertex that is not their smallest, each
  // edge with its own id; the larger hole comes second.
  const Ring exterior = Ring{{10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}, {10, 0, 0}};
  const std::vector<Ring> holes = {Ring{{2, 3, 0}, {3, 3, 0}, {3, 2, 0}, {2, 2, 0}, {2, 3, 0}},
                                   Ring{{4, 8, 0}, {8, 8, 0}, {8, 4, 0}, {4, 4, 0}, {4, 8, 0}}};
  std::vector<OutputPolygon> shells(1);
  shells[0].exterior = exterior;
  shells[0].exterior_line_ids = {1, 2, 3, 4};
  PolygonizerOptions o;
  o.determinism.canonical_sort = false;
  auto rotated = assemble_output(shells, {holes}, {{{5, 6, 7, 8}, {9, 10, 11, 12}}}, o);
  ASSERT_EQ(rotated.size(), 1u);
  const OutputPolygon& p = rotated[0];
  EXPECT_EQ(p.exterior.front(), (Coord3{0, 0, 0}));
  EXPECT_EQ(p.exterior.back(), (Coord3{0, 0, 0}));
  EXPECT_EQ(p.exterior_line_ids, (std::vector<std::uint32_t>{4, 1, 2, 3}));
  ASSERT_EQ(p.holes.size(), 2u);
  // Assignment order stays (the smaller hole first); each hole starts at its
  // smallest vertex with its ids turned alike.
  EXPECT_EQ(p.holes[0].front(), (Coord3{2, 2, 0}));
  EXPECT_EQ(p.holes[1].front(), (Coord3{4, 4, 0}));
  EXPECT_EQ(p.holes_line_ids, (std::vector<std::vector<std::uint32_t>>{{8, 5, 6, 7}, {12, 9, 10, 11}}));

  o.determinism.canonical_ring_rotation = false;
  auto untouched = assemble_output(shells, {holes}, {{{5, 6, 7, 8}, {9, 10, 11, 12}}}, o);
  EXPECT_EQ(untouched[0].exterior, exterior);
  EXPECT_EQ(untouched[0].holes, holes);
  EXPECT_EQ(untouched[0].exterior_line_ids, (std::vector<std::uint32_t>{1, 2, 3, 4}));
}

TEST(OutputAssembly, HoleOrderTieBreaksOnVertexCount) {
  // Same area and same box corner: the hole with fewer stored vertices first.
  Ring five = square(0, 0, 2, false);
  Ring six = five;
  six.insert(six.begin() + 1, Coord3{0, 1, 0});
  auto polygons = assemble_one(square(-5, -5, 20), {six, five}, PolygonizerOptions{});
  ASSERT_EQ(polygons[0].holes.size(), 2u);
  EXPECT_EQ(polygons[0].holes[0].size(), 5u);
  EXPECT_EQ(polygons[0].holes[1].size(), 6u);
}

// ---- invalid rings ----

OutputPolygon invalid_ring(Ring r) {
  OutputPolygon p;
  p.exterior = std::move(r);
  return p;
}

TEST(InvalidRings, NoneGivesNoneWhateverTheShells) {
  std::vector<OutputPolygon> shells(3);
  for (auto& s : shells) s.exterior = square(0, 0, 1);
  EXPECT_TRUE(filter_invalid_rings({}, shells).empty());
}

TEST(InvalidRings, FiniteByBoxAreaThenNonFiniteInInputOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<OutputPolygon> invalid;
  invalid.push_back(invalid_ring(closed_ring({{0, 0}, {nan, 1}, {2, 2}})));  // non-finite #1
  invalid.push_back(invalid_ring(closed_ring({{0, 0}, {4, 4}, {8, 8}})));    // box area 64
  invalid.push_back(invalid_ring(Ring{{1, 1, inf}, {2, 2, 0}, {1, 1, inf}}));  // z only: finite, box 1
  invalid.push_back(invalid_ring(closed_ring({{0, inf}, {1, 1}})));          // non-finite #2
  invalid.push_back(invalid_ring(Ring{}));                                   // box area 0
  invalid.push_back(invalid_ring(closed_ring({{0, 0}, {1, 1}, {3, 3}})));    // box area 9
  const std::vector<Ring> out = filter_invalid_rings(invalid, {});
  ASSERT_EQ(out.size(), 6u);
  EXPECT_TRUE(out[0].empty());
  EXPECT_EQ(out[1][1].x, 2.0);
  EXPECT_EQ(out[2][2].x, 3.0);
  EXPECT_EQ(out[3][2].x, 8.0);
  EXPECT_TRUE(std::isnan(out[4][1].x));
  EXPECT_TRUE(std::isinf(out[5][0].y));
}

TEST(InvalidRings, HugeSquareIsJudgedWithoutFailing) {
  // Corners at +-1e160: the area overflows, so the square is an invalid ring
  // with finite coordinates. It contains the shell and is dropped, without
  // any failure escaping; the collapsed ring inside it contains nothing and
  // stays.
  std::vector<OutputPolygon> shells(1);
  shells[0].exterior = square(0, 0, 1);
  std::vector<OutputPolygon> invalid;
  invalid.push_back(invalid_ring(square(-1e160, -1e160, 2e160)));
  invalid.push_back(invalid_ring(closed_ring({{5, 5}, {6, 6}, {7, 7}})));
  std::vector<Ring> out;
  EXPECT_NO_THROW(out = filter_invalid_rings(invalid, shells));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0][0].x, 5.0);
}

TEST(InvalidRings, ContainingAShellThatAssemblyDropsStillDrops) {
  // The shell's hole covers it exactly, so it yields no polygon; the huge
  // invalid ring around it is judged against it all the same.
  std::vector<RingCandidate> rings;
  rings.push_back(testing::candidate(square(0, 0, 1)));
  rings.push_back(testing::candidate(square(0, 0, 1, false)));
  ClassifiedRings classified = testing::classified(std::move(rings));
  ASSERT_EQ(classified.holes.size(), 1u);
  // Assign the hole by hand: its area equals the shell's, so the search would not.
  std::vector<OutputPolygon> shells{classified.shells[0].polygon};
  std::vector<OutputPolygon> invalid{invalid_ring(square(-1e160, -1e160, 2e160))};
  EXPECT_TRUE(filter_invalid_rings(invalid, shells).empty());
  EXPECT_TRUE(assemble_output(shells, {{classified.holes[0].polygon.exterior}}, {{{1, 1, 1, 1}}},
                              PolygonizerOptions{})
                  .empty());
}

TEST(InvalidRings, ContainsPredicateOnOrientedPolygons) {
  const XyPolygon big = to_xy_polygon(invalid_ring(square(0, 0, 10)));
  const XyPolygon big_cw = to_xy_polygon(invalid_ring(square(0, 0, 10, false)));
  const XyPolygon small = to_xy_polygon(invalid_ring(square(2, 2, 1)));
  const XyPolygon edge = to_xy_polygon(invalid_ring(square(0, 0, 5)));
  const XyPolygon line = to_xy_polygon(invalid_ring(closed_ring({{1, 1}, {2, 2}, {3, 3}})));
  EXPECT_TRUE(polygon_contains(big, small));
  EXPECT_TRUE(polygon_contains(big, edge));  // boundary contact is allowed
  EXPECT_FALSE(polygon_contains(small, big));
  EXPECT_FALSE(polygon_contains(line, small));
  EXPECT_FALSE(polygon_contains(small, line));  // zero-area interior never meets
  // The filter reorients; the bare polygon of a clockwise ring is taken as given.
  std::vector<OutputPolygon> shells(1);
  shells[0].exterior = square(2, 2, 1);
  (void)big_cw;
  std::vector<OutputPolygon> invalid;
  invalid.push_back(invalid_ring(closed_ring({{1, 1}, {2, 2}, {3, 3}})));
  EXPECT_EQ(filter_invalid_rings(invalid, shells).size(), 1u);
}

}  // namespace
}  // namespace facetloom
