// Integer grid arithmetic of the hot-pixel rounder: the range check of grid
// points and their way back from world coordinates, the pixel hit test and
// the pixel of a crossing (against exact rational oracles), the exact order
// along a segment and the pixel index.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <boost/multiprecision/cpp_int.hpp>

#include "noding/hot_pixel_grid.h"

namespace facetloom {
namespace {

constexpr double k2p52 = 4503599627370496.0;

TEST(HotPixelGrid, GridCoordinateRangeCheck) {
  struct Case {
    double v, g;
    bool ok;
    std::int64_t want;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {k2p52, 1.0, true, 4503599627370496},
      {-k2p52, 1.0, true, -4503599627370496},
      {std::nextafter(k2p52, inf), 1.0, false, 0},
      // With g = 0.5, 2^51 maps to exactly 2^52 and the next double above it
      // (2^51 + 0.5) to 2^52 + 1.
      {k2p52 / 2, 0.5, true, 4503599627370496},
      {std::nextafter(k2p52 / 2, inf), 0.5, false, 0},
      {-std::nextafter(k2p52 / 2, inf), 0.5, false, 0},
      {k2p52 - 0.5, 1.0, true, 4503599627370496},  // rounds away from zero onto 2^52
      {2.5, 1.0, true, 3},
      {-2.5, 1.0, true, -3},
      {-0.3, 1.0, true, 0},
      {0.49999999999999994, 1.0, true, 0},
      {std::nan(""), 1.0, false, 0},
      {inf, 1.0, false, 0},
      {-inf, 1.0, false, 0},
      {1e300, 1e-300, false, 0},  // the quotient overflows
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.v << " / " << c.g);
    const auto q = grid_coordinate(c.v, c.g);
    ASSERT_EQ(q.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*q, c.want);
    }
  }
  EXPECT_FALSE(grid_point_of(0.0, std::nan(""), 1.0).has_value());
  EXPECT_EQ(grid_point_of(-0.3, 1.6, 1.0), (GridPoint{0, 2}));
}

TEST(HotPixelGrid, HitTestOnCellsThatTileThePlane) {
  struct Case {
    const char* name;
    GridPoint a, b, p;
    bool hit;
  };
  const Case cases[] = {
      {"start", {0, 0}, {2, 2}, {0, 0}, true},
      {"end", {0, 0}, {2, 2}, {2, 2}, true},
      {"diagonal through centre", {0, 0}, {2, 2}, {1, 1}, true},
      {"diagonal touches (1,0) at a corner only", {0, 0}, {2, 2}, {1, 0}, false},
      {"diagonal touches (0,1) at a corner only", {0, 0}, {2, 2}, {0, 1}, false},
      {"beyond the end", {0, 0}, {2, 2}, {3, 3}, false},
      {"horizontal through centre", {0, 0}, {4, 0}, {2, 0}, true},
      {"horizontal beside the square", {0, 0}, {4, 0}, {2, 1}, false},
      {"vertical through centre", {0, 0}, {0, 5}, {0, 3}, true},
      {"vertical beside the square", {0, 0}, {0, 5}, {1, 3}, false},
      {"reversed vertical", {0, 5}, {0, 0}, {0, 3}, true},
      {"shallow line cuts a neighbour's square", {0, 0}, {3, 1}, {1, 0}, true},
      {"shallow line cuts the next row", {0, 0}, {3, 1}, {2, 1}, true},
      {"shallow line touches (1,1) at its bottom edge only", {0, 0}, {3, 1}, {1, 1}, false},
      {"slope 1/2 crosses the square below the row", {0, 0}, {4, 2}, {1, 0}, true},
      {"slope 1/2 crosses (1,1)", {0, 0}, {4, 2}, {1, 1}, true},
      {"slope 1/2 passes the corner of (2,0)", {0, 0}, {4, 2}, {2, 0}, false},
      {"reversed direction", {4, 2}, {0, 0}, {1, 1}, true},
      {"negative quadrant", {-3, -1}, {0, 0}, {-2, -1}, true},
      {"full-range diagonal", {-4503599627370496, -4503599627370496}, {4503599627370496, 4503599627370496},
       {0, 0}, true},
      {"full-range diagonal misses", {-4503599627370496, -4503599627370496}, {4503599627370496, 4503599627370496},
       {0, 2}, false},
      // Corners and sides belong to the pixel they round to.
      {"corner (0.5, 0.5) belongs to (1, 1)", {0, 1}, {1, 0}, {1, 1}, true},
      {"corner (0.5, 0.5) is not in (0, 0)", {-1, 2}, {2, -1}, {0, 0}, false},
      {"corner (0.5, -0.5) belongs to (1, -1)", {0, -1}, {1, 0}, {1, -1}, true},
      {"corner (-0.5, -0.5) belongs to (-1, -1)", {0, -1}, {-1, 0}, {-1, -1}, true},
      {"corner (-0.5, 0.5) belongs to (-1, 1)", {-1, 0}, {0, 1}, {-1, 1}, true},
      {"side point (1, 0.5) belongs to (1, 1)", {0, 0}, {2, 1}, {1, 1}, true},
      {"side point (-1, -0.5) belongs to (-1, -1)", {0, 0}, {-2, -1}, {-1, -1}, true},
      {"the same line also crosses (-1, 0)", {0, 0}, {-2, -1}, {-1, 0}, true},
      {"corner (1.5, 0.5) belongs to (2, 1), not (1, 1)", {0, 0}, {3, 1}, {1, 1}, false},
      {"corner near 2^52", {4503599627370495, 4503599627370496}, {4503599627370496, 4503599627370495},
       {4503599627370496, 4503599627370496}, true},
      {"corner near -2^52", {-4503599627370495, -4503599627370496}, {-4503599627370496, -4503599627370495},
       {-4503599627370496, -4503599627370496}, true},
      {"corner near 2^52 not in the lower pixel", {4503599627370494, 4503599627370496},
       {4503599627370496, 4503599627370494}, {4503599627370494, 4503599627370494}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hot_pixel_hit(c.p, c.a, c.b), c.hit);
  }
}

using boost::multiprecision::cpp_int;
using boost::multiprecision::cpp_rational;

// round(v), halves away from zero, of an exact rational.
cpp_int round_half_away(const cpp_rational& v) {
  const cpp_rational twice = 2 * abs(v) + 1;
  const cpp_int magnitude = numerator(twice) / (2 * denominator(twice));  // floor(|v| + 1/2)
  return v < 0 ? cpp_int(-magnitude) : magnitude;
}

struct RPoint {
  cpp_rational x, y;
};

RPoint at(const GridPoint& a, const GridPoint& b, const cpp_rational& t) {
  return {cpp_rational(a.gx) + (cpp_rational(b.gx) - a.gx) * t, cpp_rational(a.gy) + (cpp_rational(b.gy) - a.gy) * t};
}

bool rounds_to(const RPoint& q, const GridPoint& p) {
  return round_half_away(q.x) == p.gx && round_half_away(q.y) == p.gy;
}

// Oracle: whether some point of segment a-b rounds to p. The points of the
// segment in the closed square around p form one parameter interval; those
// that round to p form that interval less some of its ends, so its two ends
// and its middle decide.
bool oracle_hit(const GridPoint& p, const GridPoint& a, const GridPoint& b) {
  cpp_rational lo = 0, hi = 1;
  const std::int64_t pa[2] = {p.gx, p.gy}, aa[2] = {a.gx, a.gy}, ba[2] = {b.gx, b.gy};
  for (int k = 0; k < 2; ++k) {
    const cpp_rational from = cpp_rational(pa[k]) - cpp_rational(1, 2), to = cpp_rational(pa[k]) + cpp_rational(1, 2);
    const cpp_rational d = cpp_rational(ba[k]) - aa[k];
    if (d == 0) {
      if (aa[k] < from || aa[k] > to) return false;
      continue;
    }
    cpp_rational t1 = (from - aa[k]) / d, t2 = (to - aa[k]) / d;
    if (t1 > t2) std::swap(t1, t2);
    lo = std::max(lo, t1);
    hi = std::min(hi, t2);
  }
  if (lo > hi) return false;
  return rounds_to(at(a, b, lo), p) || rounds_to(at(a, b, hi), p) || rounds_to(at(a, b, (lo + hi) / 2), p);
}

// Random grid segments in a small box placed at several magnitudes, with
// coordinates on which corners and sides are met often.
struct Placement {
  std::int64_t base;
  int span;
};
const Placement kPlacements[] = {{-3, 6}, {4503599627370496 - 8, 8}, {-4503599627370496, 8},
                                 {2251799813685248, 6}, {-4503599627370496, 0}};

TEST(HotPixelGrid, HitTestMatchesTheRationalOracle) {
  std::mt19937_64 rng(104);
  int hits = 0, corner_only = 0;
  for (const Placement& place : kPlacements) {
    const int span = place.span == 0 ? 1 : place.span;
    std::uniform_int_distribution<int> c(0, span);
    for (int trial = 0; trial < 3000; ++trial) {
      const GridPoint a{place.base + c(rng), place.base + c(rng)};
      const GridPoint b{place.base + c(rng), place.base + c(rng)};
      const GridPoint p{place.base + c(rng), place.base + c(rng)};
      if (a == b) continue;
      const bool want = oracle_hit(p, a, b);
      ASSERT_EQ(hot_pixel_hit(p, a, b), want)
          << "p " << p.gx << "," << p.gy << " a " << a.gx << "," << a.gy << " b " << b.gx << "," << b.gy;
      hits += want;
      // A hit whose segment only reaches the cell's closure in one point.
      if (want && p != a && p != b && std::abs((b.gx - a.gx) * (p.gy - a.gy) - (b.gy - a.gy) * (p.gx - a.gx)) * 2 ==
                                          std::abs(b.gx - a.gx) + std::abs(b.gy - a.gy)) {
        ++corner_only;
      }
    }
  }
  EXPECT_GT(hits, 1000);
  EXPECT_GT(corner_only, 50) << "too few corner hits to test the tiling";
}

TEST(HotPixelGrid, CrossingPixelMatchesTheRationalOracle) {
  // Crossings exactly on pixel corners and sides, and at arbitrary rational
  // points, at magnitudes up to 2^52 where f64 arithmetic on them is inexact.
  std::mt19937_64 rng(105);
  int tested = 0;
  for (const Placement& place : kPlacements) {
    if (place.span == 0) continue;
    std::uniform_int_distribution<int> c(0, place.span);
    for (int trial = 0; trial < 4000; ++trial) {
      GridPoint g[4];
      for (GridPoint& q : g) q = GridPoint{place.base + c(rng), place.base + c(rng)};
      const auto orient = [](const GridPoint& o, const GridPoint& u, const GridPoint& v) {
        const std::int64_t d = (u.gx - o.gx) * (v.gy - o.gy) - (u.gy - o.gy) * (v.gx - o.gx);
        return (d > 0) - (d < 0);
      };
      // Proper crossings only.
      if (orient(g[0], g[1], g[2]) * orient(g[0], g[1], g[3]) >= 0) continue;
      if (orient(g[2], g[3], g[0]) * orient(g[2], g[3], g[1]) >= 0) continue;
      const cpp_rational rx = cpp_rational(g[1].gx) - g[0].gx, ry = cpp_rational(g[1].gy) - g[0].gy;
      const cpp_rational sx = cpp_rational(g[3].gx) - g[2].gx, sy = cpp_rational(g[3].gy) - g[2].gy;
      const cpp_rational t = ((cpp_rational(g[2].gx) - g[0].gx) * sy - (cpp_rational(g[2].gy) - g[0].gy) * sx) /
                             (rx * sy - ry * sx);
      const RPoint q = at(g[0], g[1], t);
      const GridPoint got = crossing_pixel(g[0], g[1], g[2], g[3]);
      ASSERT_EQ(cpp_int(got.gx), round_half_away(q.x)) << trial;
      ASSERT_EQ(cpp_int(got.gy), round_half_away(q.y)) << trial;
      ASSERT_EQ(crossing_pixel(g[2], g[3], g[0], g[1]), got) << "depends on the order of the pair";
      ++tested;
    }
  }
  EXPECT_GT(tested, 2000);

  // Halves round away from zero.
  EXPECT_EQ(crossing_pixel({0, 0}, {1, 1}, {0, 1}, {1, 0}), (GridPoint{1, 1}));
  EXPECT_EQ(crossing_pixel({0, 0}, {-1, -1}, {0, -1}, {-1, 0}), (GridPoint{-1, -1}));
  EXPECT_EQ(crossing_pixel({0, 0}, {-1, 1}, {0, 1}, {-1, 0}), (GridPoint{-1, 1}));
  // The widest crossing: both diagonals of the full range, at (0, 0) and one
  // unit off it.
  const std::int64_t m = 4503599627370496;
  EXPECT_EQ(crossing_pixel({-m, -m}, {m, m}, {-m, m}, {m, -m}), (GridPoint{0, 0}));
  EXPECT_EQ(crossing_pixel({-m, -m}, {m, m - 1}, {-m, m}, {m, -m}), (GridPoint{0, 0}));
  EXPECT_EQ(crossing_pixel({-m, -m + 2}, {m, m}, {-m, m}, {m, -m}), (GridPoint{-1, 1}));
}

TEST(HotPixelGrid, DirectionOrderIsExactAtTheEdgeOfTheRange) {
  const GridPoint a{-4503599627370496, -4503599627370496};
  const GridPoint b{4503599627370496, 4503599627370495};
  const GridDirectionOrder order(a, b);
  EXPECT_EQ(order.key(a), 0);
  const __int128 d = static_cast<__int128>(1) << 53;
  EXPECT_EQ(order.key(b), d * d + (d - 1) * (d - 1));

  // Two grid points one unit apart near the end: their keys differ by far
  // less than a double's resolution at 2^107, yet they must order correctly.
  const GridPoint u{4503599627370495, 4503599627370495};
  const GridPoint v{4503599627370495, 4503599627370494};
  EXPECT_TRUE(order(v, u));
  EXPECT_FALSE(order(u, v));
  EXPECT_FALSE(order(u, u));
}

TEST(HotPixelGrid, SnappedCoordinatesMapBackToTheirGridCoordinates) {
  // q * g, divided by g and rounded, can land a unit away from q when g is
  // not a power of two; the exact inverse finds q itself.
  const double grids[] = {1.0, 0.1, 0.3, 1e-9, 3.0, 0.7};
  int moved = 0;
  for (double g : grids) {
    for (std::int64_t step = 0; step < 2000; ++step) {
      for (std::int64_t q : {4503599627370496 - step * 7919, -4503599627370496 + step * 104729, step - 1000}) {
        const double v = static_cast<double>(q) * g;
        const auto back = snapped_grid_coordinate(v, g);
        ASSERT_TRUE(back.has_value()) << q << " * " << g;
        EXPECT_EQ(*back, q) << q << " * " << g;
        if (std::round(v / g) != static_cast<double>(q)) ++moved;
      }
    }
  }
  EXPECT_GT(moved, 0) << "the plain quotient never failed; the cases no longer test anything";
  EXPECT_FALSE(snapped_grid_coordinate(0.05, 0.1).has_value()) << "not a grid multiple";
  EXPECT_FALSE(snapped_grid_coordinate(4 * k2p52, 1.0).has_value()) << "out of range";
}

TEST(HotPixelGrid, WorldCoordinateOverflowIsReported) {
  EXPECT_EQ(world_coordinate(17, 1e307), 1.7e308);
  EXPECT_FALSE(world_coordinate(18, 1e307).has_value());
  EXPECT_FALSE(world_coordinate(-18, 1e307).has_value());
  EXPECT_EQ(world_coordinate(-3, 0.1), -3 * 0.1);
}

TEST(HotPixelGrid, PixelTreeQueriesAreClosedAndAscending) {
  const std::vector<GridPoint> pixels = {{-2, 0}, {0, 0}, {1, 1}, {3, 3}, {5, -1}};
  const std::vector<PixelEntry> entries = hot_pixel_point_entries(pixels);
  ASSERT_EQ(entries.size(), pixels.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].second, i);
    EXPECT_EQ(entries[i].first.get<0>(), static_cast<double>(pixels[i].gx));
    EXPECT_EQ(entries[i].first.get<1>(), static_cast<double>(pixels[i].gy));
  }
  const PixelTree tree(entries.begin(), entries.end());
  EXPECT_EQ(pixels_in_box(tree, -2, 0, 1, 1), (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(pixels_in_box(tree, 1, 1, 3, 3), (std::vector<std::size_t>{2, 3}));
  EXPECT_EQ(pixels_in_box(tree, -10, -10, 10, 10), (std::vector<std::size_t>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(pixels_in_box(tree, 1.5, 1.5, 2.5, 2.5).empty());
}

}  // namespace
}  // namespace facetloom
