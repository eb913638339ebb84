// The shared numeric rules: orient2d against an exact rational oracle, the
// total order, Morton keys, grid rounding and the compensated ring area.
#include <gtest/gtest.h>

#include <boost/multiprecision/cpp_int.hpp>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "core/geometry.h"
#include "utils/grid_round.h"
#include "utils/morton.h"
#include "utils/orient2d.h"
#include "utils/ring_area.h"
#include "utils/total_order.h"

namespace facetloom {
namespace {

using boost::multiprecision::cpp_rational;

int oracle_sign(double ax, double ay, double bx, double by, double cx, double cy) {
  const cpp_rational det = (cpp_rational(ax) - cpp_rational(cx)) * (cpp_rational(by) - cpp_rational(cy)) -
                           (cpp_rational(ay) - cpp_rational(cy)) * (cpp_rational(bx) - cpp_rational(cx));
  return det.sign();
}

TEST(Orient2d, NearCollinearGridMatchesOracle) {
  // Points a few ulps off the line y = x through far-apart anchors: the naive
  // determinant gets many of these signs wrong.
  const double ax = 0.5, ay = 0.5, bx = 12.0, by = 12.0;
  int checked = 0;
  for (int i = 0; i < 64; ++i) {
    for (int j = 0; j < 64; ++j) {
      const double cx = std::nextafter(0.5, 1.0) + i * std::numeric_limits<double>::epsilon() / 2;
      double cy = 0.5;
      for (int k = 0; k < j; ++k) cy = std::nextafter(cy, 1.0);
      EXPECT_EQ(orient2d_sign(ax, ay, bx, by, cx, cy), oracle_sign(ax, ay, bx, by, cx, cy))
          << i << " " << j;
      ++checked;
    }
  }
  EXPECT_EQ(checked, 4096);
}

TEST(Orient2d, RandomNearDegenerateAndExtremeMagnitudes) {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const double scales[] = {1.0, 1e-300, 1e-160, 1e-320, 1e150, 1e200, 1e300, 1.7e308};
  for (double scale : scales) {
    for (int t = 0; t < 400; ++t) {
      const double ax = unit(rng) * scale, ay = unit(rng) * scale;
      const double bx = unit(rng) * scale, by = unit(rng) * scale;
      // c on the line a-b (rounded), then nudged by a few ulps.
      const double s = unit(rng);
      double cx = ax + s * (bx - ax), cy = ay + s * (by - ay);
      if (!std::isfinite(cx) || !std::isfinite(cy)) { cx = ax; cy = by; }
      for (int k = 0; k < t % 3; ++k) cy = std::nextafter(cy, 2.0 * scale);
      EXPECT_EQ(orient2d_sign(ax, ay, bx, by, cx, cy), oracle_sign(ax, ay, bx, by, cx, cy))
          << "scale " << scale << " case " << t;
    }
  }
}

TEST(Orient2d, ExactZeroAndBasicSigns) {
  EXPECT_GT(orient2d(0, 0, 1, 0, 0, 1), 0.0);  // counter-clockwise
  EXPECT_LT(orient2d(0, 0, 0, 1, 1, 0), 0.0);  // clockwise
  EXPECT_EQ(orient2d(0, 0, 1, 1, 3, 3), 0.0);
  EXPECT_EQ(orient2d(1e300, 1e300, -1e300, -1e300, 0, 0), 0.0);
  EXPECT_EQ(orient2d(0.1, 0.1, 0.2, 0.2, 0.30000000000000004, 0.30000000000000004),
            static_cast<double>(oracle_sign(0.1, 0.1, 0.2, 0.2, 0.30000000000000004, 0.30000000000000004)));
}

TEST(TotalOrder, NegativeZeroBeforePositiveAndNaNLast) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> ordered = {-nan, -inf, -1.0, -0.0, 0.0, 1e-310, 1.0, inf, nan};
  for (size_t i = 0; i + 1 < ordered.size(); ++i) {
    EXPECT_TRUE(total_order_less(ordered[i], ordered[i + 1])) << i;
    EXPECT_FALSE(total_order_less(ordered[i + 1], ordered[i])) << i;
  }
  EXPECT_FALSE(total_order_less_unsigned_zero(-0.0, 0.0));
  EXPECT_FALSE(total_order_less_unsigned_zero(0.0, -0.0));
}

TEST(Morton, InterleavesOrderPreservingBits) {
  // x lands on even bits, y on odd bits; bit 63 is the top bit of k(y).
  EXPECT_EQ(morton_key(0.0, 0.0), 0xC000000000000000ull);
  EXPECT_LT(morton_key(-1.0, 0.0), morton_key(1.0, 0.0));
  EXPECT_LT(morton_key(0.0, -1.0), morton_key(0.0, 1.0));
  EXPECT_NE(morton_key(-0.0, 5.0), morton_key(0.0, 5.0));
  EXPECT_EQ(morton_key_unsigned_zero(-0.0, 5.0), morton_key(0.0, 5.0));
}

TEST(GridRound, RulesDifferOnlyWhereTheHalfRoundsUp) {
  struct Case { double v, grid, grid_rule, geos_rule; };
  const Case cases[] = {
      {0.49999999999999994, 1.0, 0.0, 1.0},
      {2.5, 1.0, 3.0, 3.0},
      {-0.3, 1.0, -0.0, -0.0},
      {-0.4, 1.0, -0.0, -0.0},
      {4503599627370497.0, 1.0, 4503599627370497.0, 4503599627370498.0},  // 2^52 + 1
      {1.26, 0.5, 1.5, 1.5},
  };
  for (const Case& c : cases) {
    const double g = round_to_grid(c.v, c.grid, SnapStrategy::Grid);
    const double h = round_to_grid(c.v, c.grid, SnapStrategy::GeosCompat);
    EXPECT_EQ(g, c.grid_rule) << c.v;
    EXPECT_EQ(h, c.geos_rule) << c.v;
    EXPECT_EQ(std::signbit(g), std::signbit(c.grid_rule)) << c.v;
    EXPECT_EQ(std::signbit(h), std::signbit(c.geos_rule)) << c.v;
  }
  EXPECT_TRUE(std::isnan(round_to_grid_geos_compat(std::nan(""), 1.0)));
}

TEST(GridRound, FiniteCoordinatesThatWouldRoundToInfinityAreFlagged) {
  const double big = std::numeric_limits<double>::max(), inf = std::numeric_limits<double>::infinity();
  for (SnapStrategy rule : {SnapStrategy::Grid, SnapStrategy::GeosCompat}) {
    EXPECT_FALSE(round_to_grid_finite(1.0, 5e-324, rule)) << "v / g overflows";
    EXPECT_FALSE(round_to_grid_finite(big, 3.0, rule)) << "the product overflows";
    EXPECT_FALSE(round_to_grid_finite(-big, 3.0, rule));
    EXPECT_EQ(round_to_grid_finite(big, 1.0, rule), big);
    EXPECT_EQ(round_to_grid_finite(0.0, 5e-324, rule), 0.0);
    // Input that is not finite, or a grid size that is not, keeps its outcome.
    EXPECT_EQ(round_to_grid_finite(inf, 1.0, rule), inf);
    EXPECT_TRUE(std::isnan(*round_to_grid_finite(1.0, std::nan(""), rule)));
  }
}

TEST(RingArea, CompensatedAndTranslationExact) {
  const std::vector<Coord3> square = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {0, 0, 0}};
  EXPECT_EQ(signed_ring_area(square), 4.0);
  std::vector<Coord3> cw(square.rbegin(), square.rend());
  EXPECT_EQ(signed_ring_area(cw), -4.0);
  // A triangle far from the origin: differences against the first vertex keep it exact.
  const double o = 1e9;
  const std::vector<Coord3> tri = {{o, o, 0}, {o + 3, o, 0}, {o, o + 1, 0}, {o, o, 0}};
  EXPECT_EQ(signed_ring_area(tri), 1.5);
  EXPECT_EQ(signed_ring_area(std::vector<Coord3>{{0, 0, 0}, {1, 1, 0}}), 0.0);
}

}  // namespace
}  // namespace facetloom
