// Prepared ring summaries, interior probe points and the shell index.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "containment/containment_index.h"
#include "containment/prepared_ring.h"
#include "exact_polygon_oracle.h"
#include "test_containment_fixtures.h"
#include "utils/simd.h"

namespace facetloom {
namespace {

using testing::closed_ring;
using testing::square;

ProbePoint probe_of(const Ring& ring) {
  OutputPolygon p;
  p.exterior = ring;
  PreparedRing prepared = summarize_ring(ring, std::nullopt);
  const RingSoa soa = build_ring_soa(ring);
  return probe_point_of(p, prepared, soa);
}

TEST(PreparedRing, SummariesOfShortRings) {
  const PreparedRing empty = summarize_ring(Ring{}, std::nullopt);
  EXPECT_FALSE(empty.valid);
  EXPECT_EQ(empty.signed_area, 0.0);
  EXPECT_EQ(empty.bbox_diagonal, 1.0);

  const PreparedRing two = summarize_ring(Ring{{1, 2, 0}, {4, -2, 0}}, std::nullopt);
  EXPECT_TRUE(two.valid);
  EXPECT_EQ(two.signed_area, 0.0);
  EXPECT_EQ(two.bbox_min_x, 1.0);
  EXPECT_EQ(two.bbox_min_y, -2.0);
  EXPECT_EQ(two.bbox_max_x, 4.0);
  EXPECT_EQ(two.bbox_max_y, 2.0);
  EXPECT_EQ(two.bbox_diagonal, 5.0);

  // A NaN never replaces a bound.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const PreparedRing with_nan = summarize_ring(Ring{{1, 1, 0}, {nan, 5, 0}, {3, nan, 0}}, std::nullopt);
  EXPECT_EQ(with_nan.bbox_min_x, 1.0);
  EXPECT_EQ(with_nan.bbox_max_x, 3.0);
  EXPECT_EQ(with_nan.bbox_max_y, 5.0);

  const PreparedRing sq = summarize_ring(square(0, 0, 10), std::nullopt);
  EXPECT_EQ(sq.signed_area, 100.0);
  EXPECT_EQ(sq.bbox_diagonal, std::sqrt(200.0));
}

TEST(ProbePoint, SquareFirstCandidateOfVertexZeroInBothOrientations) {
  const double step = std::sqrt(200.0) * 1e-9;
  const double u = 1.0 / std::sqrt(2.0);
  for (bool ccw : {true, false}) {
    const auto p = probe_of(square(0, 0, 10, ccw));
    ASSERT_EQ(p.kind, ProbePoint::Kind::Point);
    EXPECT_EQ(p.point.x, 0.0 + step * u);
    EXPECT_EQ(p.point.y, 0.0 + step * u);
    EXPECT_NEAR(p.point.x, 1e-8, 1e-20);
  }
}

TEST(ProbePoint, VanishingStepMovesOneUlp) {
  // Side 1 at 1e9: the step (about 1.4e-9) is far below half an ulp of 1e9.
  const double b = 1e9;
  const auto p = probe_of(square(b, b, 1.0));
  ASSERT_EQ(p.kind, ProbePoint::Kind::Point);
  EXPECT_EQ(p.point.x, std::nextafter(b, 2e9));
  EXPECT_EQ(p.point.y, std::nextafter(b, 2e9));
}

TEST(ProbePoint, RingsWithoutAProbePoint) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(probe_of(Ring{}).kind, ProbePoint::Kind::None);
  // Three coordinates, even with area.
  EXPECT_EQ(probe_of(Ring{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}).kind, ProbePoint::Kind::None);
  // Zero area.
  EXPECT_EQ(probe_of(closed_ring({{0, 0}, {5, 0}, {10, 0}})).kind, ProbePoint::Kind::None);
  // Infinite area.
  EXPECT_EQ(probe_of(square(-1e160, -1e160, 2e160)).kind, ProbePoint::Kind::None);
  EXPECT_EQ(probe_of(closed_ring({{0, 0}, {inf, 0}, {0, 1}})).kind, ProbePoint::Kind::None);
}

TEST(ProbePoint, SliverThinnerThanTheStepIsTestedExactly) {
  // No candidate falls inside; the first coordinate, a point on the ring, is
  // not offered in its place: the ring itself is tested.
  const Ring sliver = closed_ring({{2, 3}, {12, 3}, {12, 3 + 1e-12}, {2, 3 + 1e-12}});
  const auto p = probe_of(sliver);
  EXPECT_EQ(p.kind, ProbePoint::Kind::Ring);
}

TEST(ProbePoint, HugeStepGivesTheRingItself) {
  // Finite area, but the box's diagonal overflows: every candidate leaves the
  // finite range and none is taken.
  const auto p = probe_of(closed_ring({{0, 0}, {1e200, 0}, {1e200, 1e-200}, {0, 1e-200}}));
  EXPECT_EQ(p.kind, ProbePoint::Kind::Ring);
}

// The faces of a square cut by a thin wedge, as shells and as holes: a probe
// point, where the rule takes one, lies strictly inside its ring by the
// rational oracle. A floating test put the wedge's point into a neighbouring
// face, as for the wedge from (0,10) to (40,24) and (40,24.000001).
TEST(ProbePoint, ThinFacesGetPointsExactlyInside) {
  std::mt19937_64 rng(20261219);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  int points = 0, thin_points = 0, rings = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    const double side = trial == 0 ? 40 : std::ldexp(1.0 + unit(rng), static_cast<int>(rng() % 22));
    const double lo = trial == 0 || rng() % 2 ? 0.0 : std::round(unit(rng) * 4e6);
    const double hi = lo + side;
    const double apex = trial == 0 ? 10 : lo + side * (0.02 + 0.96 * unit(rng));
    const double opening = trial == 0 ? 24 : lo + side * (0.02 + 0.9 * unit(rng));
    const double width = trial == 0 ? 1e-6 : side * std::pow(10.0, -9.0 + 4.0 * unit(rng));
    const bool mirror = trial % 2 == 1;
    const double near = mirror ? hi : lo, far = mirror ? lo : hi;
    const std::pair<double, double> a{near, apex}, b{far, opening}, c{far, opening + width};
    if (!(c.second > b.second)) continue;
    const Ring faces[] = {
        closed_ring({a, b, c}),                                   // the wedge
        closed_ring({{near, lo}, {far, lo}, b, a}),               // below it
        closed_ring({a, c, {far, hi}, {near, hi}}),               // above it
    };
    for (std::size_t k = 0; k < 3; ++k) {
      for (bool as_hole : {false, true}) {
        Ring ring = faces[k];
        if ((signed_ring_area(ring) > 0.0) == as_hole) std::reverse(ring.begin(), ring.end());
        ++rings;
        const ProbePoint probe = probe_of(ring);
        ASSERT_NE(probe.kind, ProbePoint::Kind::None);
        if (probe.kind != ProbePoint::Kind::Point) continue;
        ++points;
        if (k == 0) ++thin_points;
        OutputPolygon polygon;
        polygon.exterior = ring;
        const Coord3 q{probe.point.x, probe.point.y, 0};
        ASSERT_TRUE(testing::strictly_inside(polygon, testing::QueryPoint(q, q)))
            << "trial " << trial << " face " << k << (as_hole ? " as a hole" : "") << ": probe point ("
            << probe.point.x << ", " << probe.point.y << ")";
      }
    }
  }
  // Most faces, and many of the wedges themselves, take a point.
  EXPECT_GT(points, rings / 2);
  EXPECT_GT(thin_points, rings / 20);
}

TEST(ProbePoint, LiesInsideConcaveRings) {
  // An L shape whose first vertex is reflex: the rule must skip it.
  const Ring ell = closed_ring({{5, 5}, {5, 10}, {0, 10}, {0, 0}, {10, 0}, {10, 5}});
  const auto p = probe_of(ell);
  ASSERT_EQ(p.kind, ProbePoint::Kind::Point);
  EXPECT_TRUE(point_in_ring_soa(build_ring_soa(ell), p.point.x, p.point.y));
  EXPECT_FALSE(p.point.x == 5.0 && p.point.y == 5.0);
}

TEST(ProbePoint, CellComputesOnce) {
  OutputPolygon p;
  p.exterior = square(0, 0, 10);
  PreparedRing prepared = summarize_ring(p.exterior, std::nullopt);
  const RingSoa soa = build_ring_soa(p.exterior);
  EXPECT_EQ(prepared.probe_point.get(), nullptr);
  const auto& first = probe_point_of(p, prepared, soa);
  // A changed ring no longer matters: the stored value is returned.
  p.exterior = square(100, 100, 1);
  const auto& second = probe_point_of(p, prepared, soa);
  EXPECT_EQ(&first, &second);
  EXPECT_LT(second.point.x, 1.0);
}

TEST(ContainmentIndex, OneEntryPerValidShellAndClosedCoverQueries) {
  std::vector<OutputPolygon> shells(4);
  shells[0].exterior = square(0, 0, 10);
  shells[1].exterior = {};  // no coordinates: no entry
  shells[2].exterior = square(2, 2, 3);
  shells[3].exterior = Ring{{4, 4, 0}};  // one coordinate: a point box
  std::vector<std::optional<RingGraphKeys>> keys(4);
  keys[2] = testing::graph_keys({{1, 2}}, {1, 2});
  ContainmentIndex index = build_containment_index(shells, keys);
  ASSERT_EQ(index.prepared.size(), 4u);
  ASSERT_EQ(index.ring_soa.size(), 4u);
  EXPECT_EQ(index.shell_tree.size(), 3u);
  EXPECT_FALSE(index.prepared[1].valid);
  EXPECT_TRUE(index.prepared[2].graph_keys.has_value());
  EXPECT_EQ(index.prepared[2].graph_keys->edge_keys.use_count(), 2);  // shared, not copied
  EXPECT_EQ(index.ring_soa[2].vertex_count, 5u);

  auto found = [&](const XyBox& box) {
    std::vector<ShellEnvelope> out;
    query_covering(index.shell_tree, box, out);
    std::vector<std::uint64_t> rings;
    for (const auto& e : out) rings.push_back(e.ring);
    std::sort(rings.begin(), rings.end());
    return rings;
  };
  using V = std::vector<std::uint64_t>;
  // Bounds included: a box equal to an entry's box, and degenerate boxes.
  EXPECT_EQ(found(XyBox({2, 2}, {5, 5})), (V{0, 2}));
  EXPECT_EQ(found(XyBox({4, 4}, {4, 4})), (V{0, 2, 3}));
  EXPECT_EQ(found(XyBox({0, 0}, {0, 10})), (V{0}));
  EXPECT_EQ(found(XyBox({-1, 0}, {1, 1})), (V{}));
}

TEST(ContainmentIndex, EmptyShellListGivesAnEmptyTree) {
  ContainmentIndex index = build_containment_index({}, {});
  EXPECT_EQ(index.shell_tree.size(), 0u);
  std::vector<ShellEnvelope> out;
  query_covering(index.shell_tree, XyBox({0, 0}, {1, 1}), out);
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace facetloom
