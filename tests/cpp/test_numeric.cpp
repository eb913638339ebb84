// The shared numeric rules: orient2d and the order along a direction against
// exact rational oracles, the total order, Morton keys, grid rounding and the
// compensated ring area.
#include <gtest/gtest.h>

#include <boost/multiprecision/cpp_int.hpp>
#include <algorithm>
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

// The filter-only box test never claims a box that the line touches: each
// claim is checked against the exact signs of the four corners, on boxes a
// few ulps off the line, touching it at a corner, and at extreme scales.
TEST(LineClearsBox, ClaimsOnlyBoxesStrictlyOnOneSide) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> unit(-1.0, 1.0), size(0.0, 1e-3);
  const double scales[] = {1.0, 1e-300, 1e-160, 1e150, 1e300};
  int claimed = 0, refused = 0;
  for (double scale : scales) {
    for (int t = 0; t < 2000; ++t) {
      const double ax = unit(rng) * scale, ay = unit(rng) * scale;
      const double bx = unit(rng) * scale, by = unit(rng) * scale;
      // A corner on the line (rounded), nudged by up to a few ulps, the box
      // reaching away from it or across.
      const double s = unit(rng);
      double cx = ax + s * (bx - ax), cy = ay + s * (by - ay);
      for (int k = 0; k < t % 4; ++k) cy = std::nextafter(cy, t % 8 < 4 ? 2.0 * scale : -2.0 * scale);
      const double w = size(rng) * scale * (t % 5 == 0 ? 0.0 : 1.0), h = size(rng) * scale;
      const double min_x = t % 2 ? cx : cx - w, max_x = t % 2 ? cx + w : cx;
      const double min_y = t % 3 ? cy : cy - h, max_y = t % 3 ? cy + h : cy;
      if (!line_clears_box(ax, ay, bx, by, min_x, min_y, max_x, max_y)) {
        ++refused;
        continue;
      }
      ++claimed;
      const int s0 = oracle_sign(ax, ay, bx, by, min_x, min_y);
      EXPECT_NE(s0, 0) << "scale " << scale << " case " << t;
      EXPECT_EQ(oracle_sign(ax, ay, bx, by, max_x, min_y), s0) << "scale " << scale << " case " << t;
      EXPECT_EQ(oracle_sign(ax, ay, bx, by, min_x, max_y), s0) << "scale " << scale << " case " << t;
      EXPECT_EQ(oracle_sign(ax, ay, bx, by, max_x, max_y), s0) << "scale " << scale << " case " << t;
    }
  }
  // Both answers occur, so the table tests something.
  EXPECT_GT(claimed, 200);
  EXPECT_GT(refused, 1000);
  // A box far from the line is cleared; one the line crosses is not; NaN
  // and infinite inputs are never cleared.
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(line_clears_box(0, 0, 1, 1, 0.5, 0.0, 0.6, 0.1));
  EXPECT_FALSE(line_clears_box(0, 0, 1, 1, 0.4, 0.4, 0.6, 0.6));
  EXPECT_FALSE(line_clears_box(0, 0, 1, 1, 0.5, 0.5, 0.6, 0.5));  // touches the line at a corner
  EXPECT_FALSE(line_clears_box(0, 0, nan, 1, 0.5, 0.0, 0.6, 0.1));
  EXPECT_FALSE(line_clears_box(0, 0, 1, 1, 0.5, 0.0, inf, 0.1));
}

TEST(Orient2d, ExactZeroAndBasicSigns) {
  // Each row's sign is checked against the oracle too, and must survive the
  // cyclic rotation of the three points and flip under a swap of two.
  const double big = 1.7e308, u = 0x1p-538;  // u is about 1.1e-162
  const double u3 = std::nextafter(std::nextafter(std::nextafter(u, 1.0), 1.0), 1.0);
  const double third = 0.30000000000000004;
  struct Case {
    const char* name;
    double ax, ay, bx, by, cx, cy;
    int sign;
  } cases[] = {
      {"counter-clockwise", 0, 0, 1, 0, 0, 1, 1},
      {"clockwise", 0, 0, 0, 1, 1, 0, -1},
      {"collinear", 0, 0, 1, 1, 3, 3, 0},
      {"collinear through the origin at 1e300", 1e300, 1e300, -1e300, -1e300, 0, 0, 0},
      {"collinear decimals", 0.1, 0.1, 0.2, 0.2, third, third, 0},
      {"huge, one ulp off the line", -1e300, -1e300, 1e300, std::nextafter(1e300, 2e300), 0, 0, -1},
      {"subnormal triangle", 0, 0, 5e-324, 0, 0, 5e-324, 1},
      {"subnormal point off a 1e300 line", 0, 0, 1e300, 1e300, 1e-320, 0, -1},
      {"differences overflow", -big, 0, big, 5e-324, 0, 0, -1},
      {"1e-300 points on a 1e300 line, one nudged", 1e-300, 1e-300, 1e300, 1e300, 2e-300,
       std::nextafter(2e-300, 1.0), 1},
      {"coordinates near 1e-162", u, 2 * u, u3, u, u, 1.875 * u, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(oracle_sign(c.ax, c.ay, c.bx, c.by, c.cx, c.cy), c.sign);
    EXPECT_EQ(orient2d_sign(c.ax, c.ay, c.bx, c.by, c.cx, c.cy), c.sign);
    EXPECT_EQ(orient2d_sign(c.bx, c.by, c.cx, c.cy, c.ax, c.ay), c.sign);
    EXPECT_EQ(orient2d_sign(c.bx, c.by, c.ax, c.ay, c.cx, c.cy), -c.sign);
  }
}

// The sign of (u - v).(p1 - p0) in rational arithmetic.
int along_oracle(double ux, double uy, double vx, double vy, double x0, double y0, double x1, double y1) {
  using R = cpp_rational;
  const R dot = (R(ux) - R(vx)) * (R(x1) - R(x0)) + (R(uy) - R(vy)) * (R(y1) - R(y0));
  return dot.sign();
}

TEST(AlongDirection, OrdersPointsExactlyWhereThePositionAlongTheSegmentFails) {
  // Several rows are where t = (p - p0).d / |d|^2 in doubles ties or
  // inverts: t underflows to 0, |d|^2 underflows or overflows, or the
  // rounded differences cancel. Each row's sign is checked against the
  // oracle too, and must flip when u and v swap or the direction reverses.
  const double big = 1.7e308, u = 0x1p-538;  // u is about 1.1e-162
  const double u3 = std::nextafter(std::nextafter(std::nextafter(u, 1.0), 1.0), 1.0);
  struct Case {
    const char* name;
    double ux, uy, vx, vy, x0, y0, x1, y1;
    int sign;
  } cases[] = {
      {"before, on the segment", 1, 1, 2, 2, 0, 0, 3, 3, -1},
      {"the same point", 2, 2, 2, 2, 0, 0, 3, 3, 0},
      {"tie: off the line on both sides", 1, 5, 1, -5, 0, 0, 4, 0, 0},
      {"segment falling in y", 0.5, 2, 0, 4, 0, 4, 1, 0, 1},
      {"1e-30 from the start of a 1e300 segment", 1e-30, 1e-30, 0, 0, 0, 0, 1e300, 1e300, 1},
      {"a subnormal distance along a 1e10 segment", 1e-320, 1e-320, 0, 0, 0, 0, 1e10, 1e10, 1},
      {"|d|^2 underflows, steep fall: after the start", u, 1.875 * u, u, 2 * u, u, 2 * u, u3, u, 1},
      {"|d|^2 underflows, steep fall: before the end", u, 1.875 * u, u3, u, u, 2 * u, u3, u, -1},
      {"subnormal segment", 5e-324, 0, 0, -5e-324, 0, 0, 5e-324, -1e-323, -1},
      {"differences overflow", big, 0, -big, 0, -1e308, 1e-300, 1e308, -1e-300, 1},
      {"huge, one ulp from a tie", 1e300, 0, 0, std::nextafter(1e300, 2e300), 0, 0, 1, 1, -1},
      {"huge tie across the line", 1e300, -1e300, -1e300, 1e300, 0, 0, 1e300, 1e300, 0},
      {"tiny tie along a huge direction", 1e-300, 0, 0, 1e-300, 0, 0, 1e300, 1e300, 0},
      {"rounded differences cancel", 0.1, 0.2, 0.2, 0.1, 0, 0, 0.3, 0.30000000000000004, 1},
      {"zero direction", 1, 2, 3, 4, 5, 6, 5, 6, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(along_oracle(c.ux, c.uy, c.vx, c.vy, c.x0, c.y0, c.x1, c.y1), c.sign);
    EXPECT_EQ(along_direction_sign(c.ux, c.uy, c.vx, c.vy, c.x0, c.y0, c.x1, c.y1), c.sign);
    EXPECT_EQ(along_direction_sign(c.vx, c.vy, c.ux, c.uy, c.x0, c.y0, c.x1, c.y1), -c.sign);
    EXPECT_EQ(along_direction_sign(c.ux, c.uy, c.vx, c.vy, c.x1, c.y1, c.x0, c.y0), -c.sign);
  }
}

TEST(AlongDirection, RandomNearTiesAtMixedMagnitudesMatchOracle) {
  // Segments of one magnitude; u on the segment (rounded) at another, and
  // v = u moved across the line by a perpendicular offset, so that the two
  // project to nearly or exactly the same place, then nudged by a few ulps.
  std::mt19937_64 rng(17);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const double scales[] = {5e-324, 1e-320, 1e-300, 1e-160, 1.0, 1e150, 1e300, 1.7e308};
  int ties = 0;
  for (double segment_scale : scales) {
    for (double point_scale : scales) {
      for (int k = 0; k < 60; ++k) {
        const double x0 = unit(rng) * segment_scale, y0 = unit(rng) * segment_scale;
        const double x1 = unit(rng) * segment_scale, y1 = unit(rng) * segment_scale;
        double ux = x0 + unit(rng) * point_scale, uy = y0 + unit(rng) * point_scale;
        const double off = unit(rng) * point_scale;
        double vx = ux - off * (y1 - y0), vy = uy + off * (x1 - x0);
        if (!std::isfinite(vx) || !std::isfinite(vy)) vx = ux, vy = uy;
        for (int n = 0; n < k % 3; ++n) vy = std::nextafter(vy, 2.0 * segment_scale);
        if (!std::isfinite(ux) || !std::isfinite(uy) || !std::isfinite(vy)) continue;
        const int expected = along_oracle(ux, uy, vx, vy, x0, y0, x1, y1);
        ties += expected == 0 ? 1 : 0;
        EXPECT_EQ(along_direction_sign(ux, uy, vx, vy, x0, y0, x1, y1), expected)
            << segment_scale << " " << point_scale << " case " << k;
      }
    }
  }
  EXPECT_GT(ties, 100);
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

// The exact area of a closed ring as a rational, rounded to the nearest
// double by the rational type; a nonzero area below the subnormals keeps its
// sign as the smallest subnormal.
double rational_area(const std::vector<Coord3>& ring) {
  using boost::multiprecision::cpp_rational;
  cpp_rational twice = 0;
  for (std::size_t i = 0; i + 1 < ring.size(); ++i) {
    twice += cpp_rational(ring[i].x) * cpp_rational(ring[i + 1].y) - cpp_rational(ring[i + 1].x) * cpp_rational(ring[i].y);
  }
  const double rounded = static_cast<double>(twice / 2);
  if (rounded != 0.0 || twice == 0) return rounded;
  return twice > 0 ? std::numeric_limits<double>::denorm_min() : -std::numeric_limits<double>::denorm_min();
}

std::vector<Coord3> closed(std::vector<Coord3> pts) {
  pts.push_back(pts.front());
  return pts;
}

// Every rotation of the ring's start, in both directions.
void expect_exact_from_every_start(const std::vector<Coord3>& ring, const char* name) {
  const double exact = rational_area(ring);
  std::vector<Coord3> open(ring.begin(), ring.end() - 1);
  for (int direction = 0; direction < 2; ++direction) {
    for (std::size_t k = 0; k < open.size(); ++k) {
      std::vector<Coord3> r = open;
      std::rotate(r.begin(), r.begin() + k, r.end());
      const std::vector<Coord3> c = closed(r);
      EXPECT_EQ(signed_ring_area(c), direction == 0 ? exact : -exact) << name << " start " << k;
      EXPECT_EQ(ring_orientation(c), (direction == 0) == (exact > 0) ? 1 : -1) << name << " start " << k;
    }
    std::reverse(open.begin(), open.end());
  }
}

TEST(RingArea, ExactRoundedOnceWhateverTheStart) {
  const double t = 134217728.0;  // 2^27
  // Area exactly 0.5, which a sum against the first vertex rounds to 0; also
  // scaled to dyadic fractions, far below and far above 1, and shifted.
  for (const double scale : {1.0, 0x1p-40, 0x1p-600, 0x1p+400}) {
    for (const double shift : {0.0, 3.0, -0.75}) {
      std::vector<Coord3> tri = closed({{0, 0, 0}, {t, t - 1, 0}, {t + 1, t, 0}});
      for (Coord3& c : tri) c = {(c.x + shift) * scale, (c.y - shift) * scale, 0};
      expect_exact_from_every_start(tri, "thin triangle");
    }
  }
  std::mt19937_64 rng(3);
  for (int e = 27; e <= 30; ++e) {
    const double s = std::ldexp(1.0, e);
    for (int k = 0; k < 40; ++k) {
      const double a = static_cast<double>(rng() % 7) + 1, b = static_cast<double>(rng() % 5);
      // Thin quadrilaterals along the diagonal, some with non-integer corners.
      const double f = k % 2 ? 0.25 * static_cast<double>(rng() % 4) : 0.0;
      const std::vector<Coord3> quad =
          closed({{f, 0, 0}, {s - a, s - a - 1, 0}, {s + b, s + b, 0}, {s - a - 1 + f, s - a, 0}});
      if (rational_area(quad) == 0.0) continue;
      expect_exact_from_every_start(quad, "thin quadrilateral");
    }
  }
  // Decimal coordinates far from the origin, and spread magnitudes.
  for (int k = 0; k < 200; ++k) {
    const double x = 500000.0 + static_cast<double>(rng() % 100000) * 0.001;
    const double y = 5000000.0 + static_cast<double>(rng() % 100000) * 0.001;
    std::vector<Coord3> ring;
    for (int i = 0; i < 6; ++i) {
      const double a = i * 1.0471975511965976;
      ring.push_back({x + 10 * std::cos(a) * (k % 3 ? 1.0 : 1e-9), y + 10 * std::sin(a), 0});
    }
    expect_exact_from_every_start(closed(ring), "decimal hexagon");
    // The fused and the split products give the same certified value.
    namespace d = ring_area_detail;
    double fused = 0, split = 0;
    const auto a = d::split_product_area_plain(closed(ring), x, y, split);
    if (d::has_fma()) {
      EXPECT_EQ(d::split_product_area_fma(closed(ring), x, y, fused), a);
      if (a == d::Stage2::kCertified) {
        EXPECT_EQ(fused, split);
      }
    }
  }
}

TEST(RingArea, OverflowKeepsTheSignAndTinyAreasAreNotZero) {
  const double h = 1e160;
  const std::vector<Coord3> huge = closed({{-h, -h, 0}, {h, -h, 0}, {h, h, 0}, {-h, h, 0}});
  EXPECT_EQ(signed_ring_area(huge), std::numeric_limits<double>::infinity());
  std::vector<Coord3> cw(huge.rbegin(), huge.rend());
  EXPECT_EQ(signed_ring_area(cw), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(ring_orientation(cw), -1);
  // Just inside the range: the exact value, not an overflow.
  const double m = std::sqrt(std::numeric_limits<double>::max()) / 2;
  const std::vector<Coord3> big = closed({{0, 0, 0}, {m, 0, 0}, {m, m, 0}, {0, m, 0}});
  EXPECT_EQ(signed_ring_area(big), rational_area(big));
  // An area far below the smallest subnormal keeps its sign.
  const double tiny = 1e-170;
  const std::vector<Coord3> small = closed({{0, 0, 0}, {tiny, 0, 0}, {0, tiny, 0}});
  EXPECT_GT(signed_ring_area(small), 0.0);
  EXPECT_TRUE(std::isnan(signed_ring_area(closed({{0, 0, 0}, {std::nan(""), 0, 0}, {0, 1, 0}}))));
}

}  // namespace
}  // namespace facetloom
