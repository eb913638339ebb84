// Integer grid arithmetic of the hot-pixel rounder: the range check of grid
// points, the pixel hit test, the exact order along a segment and the
// pixel index.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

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

TEST(HotPixelGrid, HitTestOpenSquares) {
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hot_pixel_hit(c.p, c.a, c.b), c.hit);
  }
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
