// Proper crossing points against exact rational arithmetic: each coordinate
// must be the double nearest to the exact intersection (halves to even, a zero
// as +0.0), for random, translated and nearly parallel pairs at every
// magnitude from subnormal to the top of the double range.
#include <gtest/gtest.h>

#include <boost/multiprecision/cpp_int.hpp>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "noding/crossing_point.h"
#include "noding/segment_kernel.h"
#include "segment_fixtures.h"

namespace facetloom {
namespace {

using boost::multiprecision::cpp_rational;

struct RPoint {
  cpp_rational x, y;
};

int cross_sign(const RPoint& o, const RPoint& a, const RPoint& b) {
  const cpp_rational v = (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
  return v.sign();
}

// True when each segment's ends lie strictly on opposite sides of the other's
// line; `exact` is then the intersection of the two lines.
bool exact_proper_crossing(const Segment& a, const Segment& b, RPoint& exact) {
  const RPoint p1{a.x0, a.y0}, p2{a.x1, a.y1}, q1{b.x0, b.y0}, q2{b.x1, b.y1};
  if (cross_sign(p1, p2, q1) * cross_sign(p1, p2, q2) >= 0) return false;
  if (cross_sign(q1, q2, p1) * cross_sign(q1, q2, p2) >= 0) return false;
  const cpp_rational den = (p2.x - p1.x) * (q2.y - q1.y) - (p2.y - p1.y) * (q2.x - q1.x);
  const cpp_rational t = ((q1.x - p1.x) * (q2.y - q1.y) - (q1.y - p1.y) * (q2.x - q1.x)) / den;
  exact = RPoint{p1.x + t * (p2.x - p1.x), p1.y + t * (p2.y - p1.y)};
  return true;
}

// r is the double nearest to v; on a tie, the one with an even significand.
::testing::AssertionResult is_nearest(double r, const cpp_rational& v) {
  if (!std::isfinite(r)) return ::testing::AssertionFailure() << r << " is not finite";
  if (r == 0.0 && std::signbit(r)) return ::testing::AssertionFailure() << "zero with its sign bit set";
  const cpp_rational d = abs(v - cpp_rational(r));
  for (double n : {std::nextafter(r, -INFINITY), std::nextafter(r, INFINITY)}) {
    if (!std::isfinite(n)) continue;
    const cpp_rational dn = abs(v - cpp_rational(n));
    const bool even = (std::bit_cast<std::uint64_t>(r) & 1) == 0;
    if (dn < d || (dn == d && !even)) {
      return ::testing::AssertionFailure() << std::hexfloat << r << " but " << n << " is nearer to the exact value";
    }
  }
  return ::testing::AssertionSuccess();
}

// Checks every properly crossing pair; returns how many there were.
int check_pairs(const std::vector<std::pair<Segment, Segment>>& pairs) {
  int proper = 0;
  for (const auto& [a, b] : pairs) {
    RPoint exact;
    if (!exact_proper_crossing(a, b, exact)) continue;
    ++proper;
    const SegmentIntersection r = intersect_segments(a, b);
    SCOPED_TRACE(::testing::Message() << std::hexfloat << a.x0 << "," << a.y0 << " " << a.x1 << "," << a.y1
                                      << " | " << b.x0 << "," << b.y0 << " " << b.x1 << "," << b.y1);
    EXPECT_EQ(r.kind, IntersectionKind::Point);
    EXPECT_TRUE(r.is_proper);
    EXPECT_TRUE(is_nearest(r.point.x, exact.x));
    EXPECT_TRUE(is_nearest(r.point.y, exact.y));
    // The order of the two segments does not matter.
    const SegmentIntersection s = intersect_segments(b, a);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(s.point.x), std::bit_cast<std::uint64_t>(r.point.x));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(s.point.y), std::bit_cast<std::uint64_t>(r.point.y));
  }
  return proper;
}

// The magnitudes: subnormal, tiny, 1e-180, 1, 1e180, huge, the top of range.
const double kScales[] = {0x1p-1060, 0x1p-1000, 1e-180, 1.0, 1e180, 0x1p1000, 1.7e308};

TEST(CrossingPoint, RandomPairsAtEveryMagnitudeRoundToNearest) {
  std::mt19937_64 rng(21);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (double scale : kScales) {
    SCOPED_TRACE(scale);
    std::vector<std::pair<Segment, Segment>> pairs;
    for (int t = 0; t < 1500; ++t) {
      pairs.push_back({seg(u(rng) * scale, u(rng) * scale, u(rng) * scale, u(rng) * scale),
                       seg(u(rng) * scale, u(rng) * scale, u(rng) * scale, u(rng) * scale)});
    }
    EXPECT_GT(check_pairs(pairs), 200);
  }
}

TEST(CrossingPoint, ShortPairsFarFromTheOriginRoundToNearest) {
  // Short segments around a far centre: the crossing is a small offset from
  // a large coordinate. Also on a lattice, where crossings are often exact
  // doubles or exact midpoints between two.
  std::mt19937_64 rng(22);
  std::uniform_real_distribution<double> u(-1.0, 1.0), c(1.0, 1.5);
  std::uniform_int_distribution<int> lattice(-3, 3);
  for (double scale : {1e-300, 1.0, 1e6, 1e300}) {
    SCOPED_TRACE(scale);
    std::vector<std::pair<Segment, Segment>> pairs;
    for (int t = 0; t < 1500; ++t) {
      const double cx = c(rng) * scale, cy = c(rng) * scale, r = scale * 1e-7;
      pairs.push_back({seg(cx + u(rng) * r, cy + u(rng) * r, cx + u(rng) * r, cy + u(rng) * r),
                       seg(cx + u(rng) * r, cy + u(rng) * r, cx + u(rng) * r, cy + u(rng) * r)});
      const double step = std::ldexp(1.0, std::ilogb(scale) - 40);
      auto at = [&](int k) { return k * step; };
      auto lattice_segment = [&] {
        return seg(cx + at(lattice(rng)), cy + at(lattice(rng)), cx + at(lattice(rng)), cy + at(lattice(rng)));
      };
      pairs.push_back({lattice_segment(), lattice_segment()});
    }
    EXPECT_GT(check_pairs(pairs), 200);
  }
}

TEST(CrossingPoint, NearlyParallelPairsRoundToNearest) {
  // b runs along a, its ends a few ulps to either side of a's line.
  std::mt19937_64 rng(23);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::uniform_int_distribution<int> ulps(1, 4);
  auto nudge = [&](double v, int sign) {
    for (int k = ulps(rng); k > 0; --k) v = std::nextafter(v, sign * INFINITY);
    return v;
  };
  for (double scale : {1e-180, 1.0, 430.0, 1e180, 1e307}) {
    SCOPED_TRACE(scale);
    std::vector<std::pair<Segment, Segment>> pairs;
    for (int t = 0; t < 1500; ++t) {
      const Segment a = seg(u(rng) * scale, u(rng) * scale, u(rng) * scale, u(rng) * scale);
      const double f = 0.25 * (u(rng) + 1.0);  // b's ends a little inside a's
      const double bx0 = a.x0 + f * (a.x1 - a.x0), by0 = a.y0 + f * (a.y1 - a.y0);
      const double bx1 = a.x1 - f * (a.x1 - a.x0), by1 = a.y1 - f * (a.y1 - a.y0);
      pairs.push_back({a, seg(nudge(bx0, 1), nudge(by0, -1), nudge(bx1, -1), nudge(by1, 1))});
    }
    EXPECT_GT(check_pairs(pairs), 200);
  }
}

TEST(CrossingPoint, KnownPairs) {
  const double c = 1.5e308, d = 1e300;
  const double den = 0x1p-1074;
  struct Case {
    const char* name;
    Segment a, b;
  } cases[] = {
      {"X at 1.5e308", seg(c - d, c - d, c + d, c + d), seg(c - d, c + d, c + d, c - d)},
      {"nearly parallel at 430",
       seg(430.24700069043274, 360.75949367088606, 439.739040043584, 367.0886075949367),
       seg(432.62001052872057, 362.34177215189874, 444.4850597201596, 370.253164556962)},
      {"subnormal X", seg(0, 0, 4 * den, 4 * den), seg(0, 4 * den, 4 * den, 0)},
      {"X through the origin", seg(-1, -1, 1, 1), seg(-1, 1, 1, -1)},
      {"nearly parallel at 1e180", seg(0, 0, 3e180, 1e180), seg(1e170, std::nextafter(1e170 / 3, 0.0), 2.9e180,
                                                               std::nextafter(2.9e180 / 3, INFINITY))},
      {"nearly parallel at 1e-180", seg(0, 0, 3e-180, 1e-180), seg(1e-190, std::nextafter(1e-190 / 3, 0.0), 2.9e-180,
                                                                 std::nextafter(2.9e-180 / 3, INFINITY))},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(check_pairs({{k.a, k.b}}), 1);
  }
  // The crossing of the far X is its centre, not one of its corners.
  const SegmentIntersection far = intersect_segments(cases[0].a, cases[0].b);
  EXPECT_NEAR(far.point.x / c, 1.0, 1e-15);
  EXPECT_NEAR(far.point.y / c, 1.0, 1e-15);
  const SegmentIntersection near_parallel = intersect_segments(cases[1].a, cases[1].b);
  EXPECT_NEAR(near_parallel.point.x, 436.5750269258669, 1e-12);
  EXPECT_NEAR(near_parallel.point.y, 364.9789029535865, 1e-12);
  EXPECT_EQ(intersect_segments(cases[2].a, cases[2].b).point.x, 2 * den);
  const SegmentIntersection origin = intersect_segments(cases[3].a, cases[3].b);
  EXPECT_FALSE(std::signbit(origin.point.x) || std::signbit(origin.point.y));
}

TEST(CrossingPoint, ExactMidpointsRoundHalfToEvenOnTheExactPath) {
  // a crosses y = 1 halfway between two doubles: 1 + 2^-53 lies between 1
  // (even) and 1 + 2^-52 (odd); 1 + 3 * 2^-53 between 1 + 2^-52 (odd) and
  // 1 + 2^-51 (even).
  const double e = 0x1p-52;
  const std::uint64_t before = exact_crossing_fallbacks();
  const SegmentIntersection low = intersect_segments(seg(1, 0, 1 + e, 2), seg(0, 1, 3, 1));
  const SegmentIntersection high = intersect_segments(seg(1 + e, 0, 1 + 2 * e, 2), seg(0, 1, 3, 1));
  EXPECT_EQ(low.point.x, 1.0);
  EXPECT_EQ(high.point.x, 1 + 2 * e);
  EXPECT_EQ(low.point.y, 1.0);
  // A tie cannot be told apart from its neighbours by any error bound.
  EXPECT_GE(exact_crossing_fallbacks() - before, 2u);
}

TEST(CrossingPoint, OrdinaryCrossingsRarelyNeedTheExactPath) {
  std::mt19937_64 rng(24);
  std::uniform_real_distribution<double> u(0.0, 1000.0);
  const std::uint64_t before = exact_crossing_fallbacks();
  int proper = 0;
  for (int t = 0; t < 20000; ++t) {
    const SegmentIntersection r =
        intersect_segments(seg(u(rng), u(rng), u(rng), u(rng)), seg(u(rng), u(rng), u(rng), u(rng)));
    proper += r.is_proper ? 1 : 0;
  }
  ASSERT_GT(proper, 1000);
  // About 1 in 100 coordinates here: long segments with crossings near the
  // origin leave the floating path less room than short ones far out.
  EXPECT_LT(exact_crossing_fallbacks() - before, static_cast<std::uint64_t>(proper / 20));
}

}  // namespace
}  // namespace facetloom
