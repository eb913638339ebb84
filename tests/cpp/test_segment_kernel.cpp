// The segment kernel: exact intersection cases, the pinned crossing point,
// rounding rules, the z rule, normalisation, padded bounds and the candidate
// loop.
#include <gtest/gtest.h>

#include <boost/multiprecision/cpp_int.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "noding/segment_kernel.h"
#include "segment_fixtures.h"

namespace facetloom {
namespace {

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

TEST(IntersectSegments, ProperCrossingPointIsPinnedBitForBit) {
  const Segment a = seg(16.8, 11.71, 5.9, 76.82), b = seg(12.93, 24.76, 39.09, 87.14);
  const SegmentIntersection r = intersect_segments(a, b);
  ASSERT_EQ(r.kind, IntersectionKind::Point);
  EXPECT_TRUE(r.is_proper);
  // The exact crossing, rounded to nearest in each coordinate.
  EXPECT_TRUE(same_bits(r.point.x, 14.134486196739907)) << r.point.x;
  EXPECT_TRUE(same_bits(r.point.y, 27.6321654798408)) << r.point.y;

  const SegmentIntersection x = intersect_segments(seg(0, 0, 2, 2), seg(0, 2, 2, 0));
  ASSERT_EQ(x.kind, IntersectionKind::Point);
  EXPECT_TRUE(x.is_proper);
  EXPECT_EQ(x.point.x, 1.0);
  EXPECT_EQ(x.point.y, 1.0);
}

TEST(IntersectSegments, ProperCrossingStaysInsideBothBoxesAtExtremeMagnitudes) {
  // Products of coordinates overflow at 1e300 and underflow at subnormal
  // scale; the crossing is still found at the centre (s, s), not at an
  // endpoint.
  for (double s : {1e300, 8e307, 1e200, 1e-300, 1e-310, 4.9e-322}) {
    const Segment a = seg(0, 0, 2 * s, 2 * s), b = seg(0, 2 * s, 2 * s, 0);
    const SegmentIntersection r = intersect_segments(a, b);
    ASSERT_EQ(r.kind, IntersectionKind::Point) << s;
    EXPECT_TRUE(r.is_proper) << s;
    EXPECT_TRUE(std::isfinite(r.point.x) && std::isfinite(r.point.y)) << s;
    EXPECT_NEAR(r.point.x / s, 1.0, 0.02) << s;
    EXPECT_NEAR(r.point.y / s, 1.0, 0.02) << s;
  }
}

TEST(IntersectSegments, NonProperPointsAreInputEndpointBits) {
  // 0.1 is not exactly representable, but (0.1, 0.1) lies exactly on y = x.
  const double t = 0.1;
  struct Case {
    Segment a, b;
    double x, y;
  } cases[] = {
      {seg(0, 0, 1, 1), seg(t, t, 0.5, -3), t, t},          // end of b inside a
      {seg(t, t, 0.5, -3), seg(0, 0, 1, 1), t, t},          // end of a inside b
      {seg(0, 0, 1, 1), seg(-5, 7, t, t), t, t},            // b's end inside a
      {seg(0, 0, 1, 1), seg(1, 1, 3, -2), 1, 1},            // shared endpoint
      {seg(0, 0, 1, 0), seg(1, 0, 2, 0), 1, 0},             // collinear end to end
      {seg(1, 0, 2, 0), seg(0, 0, 1, 0), 1, 0},
      {seg(0, 0, 3, 3), seg(3, 3, 1e-300, 7), 3, 3},
  };
  for (const Case& c : cases) {
    const SegmentIntersection r = intersect_segments(c.a, c.b);
    ASSERT_EQ(r.kind, IntersectionKind::Point);
    EXPECT_FALSE(r.is_proper);
    EXPECT_TRUE(same_bits(r.point.x, c.x) && same_bits(r.point.y, c.y)) << r.point.x << " " << r.point.y;
  }
}

TEST(IntersectSegments, NearCollinearEndpointsAreNotTakenForTouches) {
  // An endpoint one ulp off the other segment's line: the naive determinant
  // says zero; the exact test says which side.
  const double above = std::nextafter(0.1, 1.0);
  const Segment a = seg(0, 0, 0.3, 0.3);
  // Start just above y = x, end below: a proper crossing next to (0.1, 0.1).
  const SegmentIntersection cross = intersect_segments(a, seg(0.1, above, 0.2, 0.0));
  ASSERT_EQ(cross.kind, IntersectionKind::Point);
  EXPECT_TRUE(cross.is_proper);
  // Start just above, end far above: no contact at all.
  EXPECT_EQ(intersect_segments(a, seg(0.1, above, 0.1, 5.0)).kind, IntersectionKind::None);
  // Parallel lines one ulp apart, overlapping in x: not collinear.
  const Segment b = seg(0, std::nextafter(0.0, 1.0), 0.3, std::nextafter(0.3, 1.0));
  EXPECT_EQ(intersect_segments(seg(0, 0, 0.3, 0), seg(0.1, std::nextafter(0.0, 1.0), 0.5,
                                                     std::nextafter(0.0, 1.0))).kind,
            IntersectionKind::None);
  EXPECT_NE(intersect_segments(a, b).kind, IntersectionKind::Overlap);
}

TEST(IntersectSegments, CollinearCaseTable) {
  struct Case {
    const char* name;
    Segment a, b;
    IntersectionKind kind;
    XY start, end;  // point in start for Point
  } cases[] = {
      {"b inside a", seg(0, 0, 4, 0), seg(1, 0, 2, 0), IntersectionKind::Overlap, {1, 0}, {2, 0}},
      {"a inside b", seg(1, 0, 2, 0), seg(0, 0, 4, 0), IntersectionKind::Overlap, {1, 0}, {2, 0}},
      {"b start, a start", seg(2, 2, 0, 0), seg(1, 1, 5, 5), IntersectionKind::Overlap, {1, 1}, {2, 2}},
      {"b start, a end", seg(0, 0, 2, 2), seg(1, 1, 5, 5), IntersectionKind::Overlap, {1, 1}, {2, 2}},
      {"b end, a start", seg(2, 0, 0, 0), seg(5, 0, 1, 0), IntersectionKind::Overlap, {1, 0}, {2, 0}},
      {"b end, a end", seg(0, 0, 2, 0), seg(5, 0, 1, 0), IntersectionKind::Overlap, {1, 0}, {2, 0}},
      {"touch end to end", seg(0, 0, 0, 1), seg(0, 1, 0, 3), IntersectionKind::Point, {0, 1}, {}},
      {"apart on one line", seg(0, 0, 1, 1), seg(2, 2, 3, 3), IntersectionKind::None, {}, {}},
      {"same ends", seg(0, 0, 1, 2), seg(0, 0, 1, 2), IntersectionKind::Overlap, {0, 0}, {1, 2}},
      {"reversed", seg(0, 0, 1, 2), seg(1, 2, 0, 0), IntersectionKind::Overlap, {1, 2}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SegmentIntersection r = intersect_segments(c.a, c.b);
    ASSERT_EQ(r.kind, c.kind);
    if (c.kind == IntersectionKind::Overlap) {
      EXPECT_EQ(r.start.x, c.start.x);
      EXPECT_EQ(r.start.y, c.start.y);
      EXPECT_EQ(r.end.x, c.end.x);
      EXPECT_EQ(r.end.y, c.end.y);
    } else if (c.kind == IntersectionKind::Point) {
      EXPECT_FALSE(r.is_proper);
      EXPECT_EQ(r.point.x, c.start.x);
      EXPECT_EQ(r.point.y, c.start.y);
    }
  }
}

using boost::multiprecision::cpp_rational;

struct RPoint {
  cpp_rational x, y;
};

int rsign(const cpp_rational& v) { return v.sign(); }

cpp_rational rcross(const RPoint& o, const RPoint& a, const RPoint& b) {
  return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

TEST(IntersectSegments, CasesMatchRationalOracleOnDegenerateData) {
  // Endpoints on a coarse lattice scaled by 0.1 (inexact in binary): many
  // shared endpoints, T-junctions and collinear pairs. The oracle decides the
  // case in exact rationals from the actual doubles. The lattice is also
  // moved to magnitudes where the plain determinant overflows or its products
  // underflow.
  for (const double scale : {1.0, 1e200, 1e-160, 1e-300}) {
  SCOPED_TRACE(scale);
  std::mt19937_64 rng(11);
  std::uniform_int_distribution<int> c(0, 5);
  int counts[4] = {0, 0, 0, 0};
  for (int t = 0; t < 8000; ++t) {
    const double k = 0.1 * scale;
    Segment a = seg(c(rng) * k, c(rng) * k, c(rng) * k, c(rng) * k);
    Segment b = seg(c(rng) * k, c(rng) * k, c(rng) * k, c(rng) * k);
    if ((a.x0 == a.x1 && a.y0 == a.y1) || (b.x0 == b.x1 && b.y0 == b.y1)) continue;
    const RPoint p1{a.x0, a.y0}, p2{a.x1, a.y1}, q1{b.x0, b.y0}, q2{b.x1, b.y1};
    const int o1 = rsign(rcross(p1, p2, q1)), o2 = rsign(rcross(p1, p2, q2));
    const int o3 = rsign(rcross(q1, q2, p1)), o4 = rsign(rcross(q1, q2, p2));
    const SegmentIntersection r = intersect_segments(a, b);
    SCOPED_TRACE(testing::Message() << a.x0 << "," << a.y0 << " " << a.x1 << "," << a.y1 << " | "
                                    << b.x0 << "," << b.y0 << " " << b.x1 << "," << b.y1);
    if (o1 == 0 && o2 == 0 && o3 == 0 && o4 == 0) {
      // Collinear: overlap length along the dominant axis.
      const bool use_x = a.x0 != a.x1;
      auto lo = [&](const Segment& s) { return use_x ? std::min(s.x0, s.x1) : std::min(s.y0, s.y1); };
      auto hi = [&](const Segment& s) { return use_x ? std::max(s.x0, s.x1) : std::max(s.y0, s.y1); };
      const double from = std::max(lo(a), lo(b)), to = std::min(hi(a), hi(b));
      if (from > to) {
        EXPECT_EQ(r.kind, IntersectionKind::None);
        ++counts[0];
      } else if (from == to) {
        ASSERT_EQ(r.kind, IntersectionKind::Point);
        EXPECT_FALSE(r.is_proper);
        EXPECT_EQ(use_x ? r.point.x : r.point.y, from);
        ++counts[1];
      } else {
        ASSERT_EQ(r.kind, IntersectionKind::Overlap);
        const double s0 = use_x ? r.start.x : r.start.y, s1 = use_x ? r.end.x : r.end.y;
        EXPECT_EQ(std::min(s0, s1), from);
        EXPECT_EQ(std::max(s0, s1), to);
        ++counts[3];
      }
      continue;
    }
    if (o1 * o2 > 0 || o3 * o4 > 0) {
      EXPECT_EQ(r.kind, IntersectionKind::None);
      ++counts[0];
      continue;
    }
    ASSERT_EQ(r.kind, IntersectionKind::Point);
    const cpp_rational den = (p2.x - p1.x) * (q2.y - q1.y) - (p2.y - p1.y) * (q2.x - q1.x);
    const cpp_rational tt = ((q1.x - p1.x) * (q2.y - q1.y) - (q1.y - p1.y) * (q2.x - q1.x)) / den;
    const RPoint exact{p1.x + tt * (p2.x - p1.x), p1.y + tt * (p2.y - p1.y)};
    const bool proper = o1 != 0 && o2 != 0 && o3 != 0 && o4 != 0;
    EXPECT_EQ(r.is_proper, proper);
    if (proper) {
      EXPECT_NEAR(r.point.x / scale, exact.x.convert_to<double>() / scale, 1e-12);
      EXPECT_NEAR(r.point.y / scale, exact.y.convert_to<double>() / scale, 1e-12);
      ++counts[2];
    } else {
      EXPECT_TRUE(cpp_rational(r.point.x) == exact.x && cpp_rational(r.point.y) == exact.y);
      ++counts[1];
    }
  }
  for (int k = 0; k < 4; ++k) EXPECT_GT(counts[k], 40) << k;  // every case kind is exercised
  }
}

TEST(IntersectSegments, NonFiniteAndDegenerateInput) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(intersect_segments(seg(0, 0, 2, 2), seg(nan, 0, 2, 0)).kind, IntersectionKind::None);
  // A zero-length segment on the other one is a touching point, off it nothing.
  const SegmentIntersection on = intersect_segments(seg(0, 0, 2, 2), seg(1, 1, 1, 1));
  EXPECT_EQ(on.kind, IntersectionKind::Point);
  EXPECT_FALSE(on.is_proper);
  EXPECT_EQ(intersect_segments(seg(0, 0, 2, 2), seg(1, 0, 1, 0)).kind, IntersectionKind::None);
}

TEST(GridRounding, RulesAtTheirDifferingValues) {
  const double two52p1 = 4503599627370497.0;
  struct Case {
    double v, grid, geos;
  } cases[] = {
      {0.49999999999999994, 0.0, 1.0},
      {-0.49999999999999994, -0.0, -1.0},
      {two52p1, two52p1, two52p1 + 1},
      {-0.3, -0.0, -0.0},
      {-2.5, -3.0, -3.0},
      {2.5, 3.0, 3.0},
  };
  for (const Case& c : cases) {
    const double g = round_coordinate(c.v, 1.0, SnapStrategy::Grid);
    const double k = round_coordinate(c.v, 1.0, SnapStrategy::GeosCompat);
    EXPECT_TRUE(same_bits(g, c.grid)) << c.v << " grid " << g;
    EXPECT_TRUE(same_bits(k, c.geos)) << c.v << " geos " << k;
  }
  EXPECT_TRUE(std::isnan(round_coordinate(1.0, std::numeric_limits<double>::quiet_NaN(), SnapStrategy::Grid)));
}

TEST(ZRule, PoliciesAndClamping) {
  const Segment s = seg(0, 0, 2, 0, 0, 10, 20);
  const Segment rev = seg(2, 0, 0, 0, 0, 20, 10);
  const Segment tiny = seg(0, 0, 1e-10, 0, 0, 3, 9);
  const Segment huge = seg(-1e308, -1e308, 1e308, 1e308, 0, 0, 10);  // squared length overflows
  struct Case {
    Segment s;
    double x, y;
    ZPolicy policy;
    double z;
  } cases[] = {
      {s, 0.5, 0, ZPolicy::InterpolateAlongEdge, 12.5},
      {s, 0.5, 7, ZPolicy::Ignore, 12.5},
      {s, -4, 0, ZPolicy::InterpolateAlongEdge, 10},  // clamped to t = 0
      {s, 9, 0, ZPolicy::ErrorOnConflict, 20},        // clamped to t = 1
      {s, 1, 0, ZPolicy::PreferNearestEndpoint, 10},  // middle: start is smaller
      {rev, 1, 0, ZPolicy::PreferNearestEndpoint, 10},  // middle: end is smaller
      {s, 0.9, 0, ZPolicy::PreferNearestEndpoint, 10},
      {s, 1.1, 0, ZPolicy::PreferNearestEndpoint, 20},
      {tiny, 1e-10, 0, ZPolicy::InterpolateAlongEdge, 3},  // len2 below 1e-18
      {huge, 0, 0, ZPolicy::InterpolateAlongEdge, 5},
      {huge, 5e307, 5e307, ZPolicy::PreferNearestEndpoint, 10},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(z_on_segment(c.s, c.x, c.y, c.policy), c.z) << c.x << " " << static_cast<int>(c.policy);
  }
}

TEST(NormalizeSegments, OrientsSortsAndDropsRepeatsPerLine) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<Segment> v = {
      seg(2, 0, 0, 0, 5, 1, 2),        // reversed, z travels along
      seg(0, 0, 2, 0, 5, 7, 7),        // repeat of the first with another z
      seg(0, 0, 2, 0, 3, 0, 0),        // same ends, other line: kept
      seg(nan, 0, 1, 1, 1),            // dropped
      seg(0, 0, 1, inf, 1),            // dropped
      seg(1, 1, 1, 1, 9, inf, 0),      // zero length and infinite z: kept
      seg(-0.0, 0, 2, 0, 5, 4, 4),     // sorts first, apart from its +0 repeats: kept
      seg(0, 0, 0, -1, 2),             // vertical, reversed by y
  };
  normalize_segments(v);
  ASSERT_EQ(v.size(), 5u);
  // -0.0 sorts first.
  EXPECT_TRUE(std::signbit(v[0].x0));
  EXPECT_EQ(v[0].line_id, 5u);
  EXPECT_EQ(v[1].x0, 0.0);
  EXPECT_EQ(v[1].y1, 0.0);
  EXPECT_EQ(v[1].y0, -1.0);  // (0,-1)-(0,0)
  EXPECT_EQ(v[2].line_id, 3u);
  EXPECT_EQ(v[3].line_id, 5u);
  EXPECT_EQ(v[3].z0, 2.0);  // swapped z of the reversed segment, first of its run
  EXPECT_EQ(v[3].z1, 1.0);
  EXPECT_EQ(v[4].x0, 1.0);
  EXPECT_TRUE(std::isinf(v[4].z0));
}

TEST(NormalizeSegments, NegativeZeroRepeatCollapsesWhenAdjacent) {
  std::vector<Segment> v = {seg(-0.0, 0, 2, 0, 1, 1, 1), seg(0.0, 0, 2, 0, 1, 2, 2)};
  normalize_segments(v);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_TRUE(std::signbit(v[0].x0));
  EXPECT_EQ(v[0].z0, 1.0);
}

TEST(SegmentBounds, PaddedWithNaNToMultipleOfFour) {
  std::vector<Segment> v;
  for (int i = 0; i < 5; ++i) v.push_back(seg(i, 2 * i, -i, 1, 0));
  const SegmentBoundsSoa b = build_segment_bounds_soa(v);
  ASSERT_EQ(b.min_x.size(), 8u);
  ASSERT_EQ(b.max_y.size(), 8u);
  EXPECT_EQ(b.min_x[3], -3.0);
  EXPECT_EQ(b.max_x[3], 3.0);
  EXPECT_EQ(b.min_y[4], 1.0);
  EXPECT_EQ(b.max_y[4], 8.0);
  for (std::size_t i = 5; i < 8; ++i) EXPECT_TRUE(std::isnan(b.min_x[i]) && std::isnan(b.max_y[i]));
  EXPECT_TRUE(build_segment_bounds_soa({}).min_x.empty());
  EXPECT_EQ(build_segment_bounds_soa(std::vector<Segment>(4)).min_x.size(), 4u);
}

struct SplitExpect {
  std::uint64_t segment;
  double x, y;
};

TEST(IntersectWithCandidates, SplitPointsOfSmallFixtures) {
  NoderConfig floating;
  NoderConfig grid1;
  grid1.grid_size = 1.0;
  struct Case {
    const char* name;
    NoderConfig cfg;
    std::vector<Segment> segs;
    std::vector<SplitExpect> want;
  } cases[] = {
      {"X", floating, {seg(0, 0, 2, 2), seg(0, 2, 2, 0)}, {{0, 1, 1}, {1, 1, 1}}},
      {"T-junction", floating, {seg(0, 0, 4, 0), seg(1, 0, 1, 3)}, {{0, 1, 0}}},
      {"shared endpoint", floating, {seg(0, 0, 1, 1), seg(1, 1, 2, 0)}, {}},
      {"end to end", floating, {seg(0, 0, 1, 0), seg(1, 0, 2, 0)}, {}},
      {"overlap inside", floating, {seg(0, 0, 4, 0), seg(1, 0, 2, 0)}, {{0, 1, 0}, {0, 2, 0}}},
      {"overlap staggered", floating, {seg(0, 0, 2, 0), seg(1, 0, 3, 0)}, {{0, 1, 0}, {1, 2, 0}}},
      // The crossing (4/3, 4/3) rounds to (1, 1), the start of the first.
      {"rounds onto endpoint", grid1, {seg(1, 1, 3, 3), seg(1, 2, 2, 0)}, {{1, 1, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = candidate_split_points(c.cfg, c.segs);
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].segment, c.want[k].segment);
      EXPECT_EQ(got[k].x, c.want[k].x);
      EXPECT_EQ(got[k].y, c.want[k].y);
    }
  }
}

TEST(IntersectWithCandidates, SplitZFollowsEachSegment) {
  NoderConfig cfg;
  const std::vector<Segment> v = {seg(0, 0, 2, 2, 0, 0, 4), seg(0, 2, 2, 0, 0, 10, 10)};
  const auto got = candidate_split_points(cfg, v);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].z, 2.0);
  EXPECT_EQ(got[1].z, 10.0);
}

TEST(IntersectWithCandidates, BlockedLoopMatchesPairwiseLoopAndParallel) {
  // Random short segments; compare the padded four-wide loop with a plain
  // one-by-one loop, for every i (covering every alignment of i and n).
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(0.0, 20.0), d(-3.0, 3.0);
  for (std::size_t n : {1u, 2u, 5u, 7u, 8u, 61u, 1003u}) {
    std::vector<Segment> v;
    for (std::size_t k = 0; k < n; ++k) {
      const double x = u(rng), y = u(rng);
      v.push_back(seg(x, y, x + d(rng), y + d(rng), static_cast<std::uint32_t>(k)));
    }
    normalize_segments(v);
    NoderConfig cfg;
    std::vector<SplitPoint> plain;
    for (std::size_t i = 0; i < v.size(); ++i) {
      for (std::size_t j = i + 1; j < v.size(); ++j) {
        if (!boxes_overlap(segment_box(v[i]), segment_box(v[j]))) continue;
        offer_intersection(cfg, intersect_segments(v[i], v[j]), v[i], i, v[j], j, plain);
      }
    }
    const auto blocked = candidate_split_points(cfg, v);
    const auto parallel = intersect_all_parallel(cfg, v, build_segment_bounds_soa(v));
    ASSERT_EQ(blocked.size(), plain.size()) << n;
    ASSERT_EQ(parallel.size(), plain.size()) << n;
    for (std::size_t k = 0; k < plain.size(); ++k) {
      EXPECT_EQ(blocked[k].segment, plain[k].segment);
      EXPECT_TRUE(same_bits(blocked[k].x, plain[k].x) && same_bits(blocked[k].y, plain[k].y));
      EXPECT_EQ(parallel[k].segment, plain[k].segment);
      EXPECT_TRUE(same_bits(parallel[k].x, plain[k].x) && same_bits(parallel[k].y, plain[k].y));
    }
  }
}

}  // namespace
}  // namespace facetloom
