// Canonical order and orientation of polygons, dangles, cut edges and invalid rings.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "containment/output_order.h"
#include "test_containment_fixtures.h"

namespace facetloom {
namespace {

using testing::closed_ring;
using testing::square;

DeterminismOptions flags(bool sort, bool rotation, bool tie_breaks) {
  DeterminismOptions d;
  d.canonical_sort = sort;
  d.canonical_ring_rotation = rotation;
  d.stable_tie_breaks = tie_breaks;
  return d;
}

Line line(Coord3 a, Coord3 b) { return Line{a, b}; }

TEST(OutputOrder, LineDirection) {
  struct Case {
    const char* name;
    Line in;
    Line out;
  };
  const Case cases[] = {
      {"reversed", line({1, 0, 0}, {0, 0, 0}), line({0, 0, 0}, {1, 0, 0})},
      {"z decides", line({0, 0, 5}, {0, 0, 1}), line({0, 0, 1}, {0, 0, 5})},
      {"closed stays", line({0, 0, 0}, {0, 0, 0}), line({0, 0, 0}, {0, 0, 0})},
      {"already ordered", line({0, 0, 0}, {0, 1, 0}), line({0, 0, 0}, {0, 1, 0})},
  };
  for (const Case& c : cases) {
    std::vector<OutputPolygon> polygons;
    std::vector<Line> dangles{c.in}, cuts{c.in};
    std::vector<Ring> invalid;
    order_output(polygons, dangles, cuts, invalid, flags(true, true, true));
    EXPECT_EQ(dangles[0], c.out) << c.name;
    EXPECT_EQ(cuts[0], c.out) << c.name;
  }
  // -0.0 orders before +0.0.
  std::vector<OutputPolygon> polygons;
  std::vector<Line> dangles{line({0.0, 0, 0}, {-0.0, 0, 0})}, cuts;
  std::vector<Ring> invalid;
  order_output(polygons, dangles, cuts, invalid, flags(true, true, true));
  EXPECT_TRUE(std::signbit(dangles[0][0].x));
  EXPECT_FALSE(std::signbit(dangles[0][1].x));
}

TEST(OutputOrder, LinesUnderEachFlagCombination) {
  const std::vector<Line> produced = {line({5, 5, 0}, {4, 4, 0}), line({1, 9, 0}, {2, 9, 0}),
                                      line({1, 2, 0}, {1, 3, 0})};
  struct Case {
    DeterminismOptions d;
    std::vector<double> first_x;  // of each line, in output order
  };
  const Case cases[] = {
      {flags(false, true, true), {5, 1, 1}},    // nothing happens without canonical_sort
      {flags(true, false, false), {5, 1, 1}},   // production order and direction
      {flags(true, true, false), {4, 1, 1}},    // direction only
      {flags(true, true, true), {1, 1, 4}},     // box min x, then min y
      {flags(true, false, true), {1, 1, 5}},    // sorted, not reversed
  };
  for (const Case& c : cases) {
    std::vector<OutputPolygon> polygons;
    std::vector<Line> dangles = produced, cuts = produced;
    std::vector<Ring> invalid;
    order_output(polygons, dangles, cuts, invalid, c.d);
    for (const auto* list : {&dangles, &cuts}) {
      ASSERT_EQ(list->size(), 3u);
      for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ((*list)[i][0].x, c.first_x[i]) << i;
    }
    if (c.d.stable_tie_breaks && c.d.canonical_sort) {
      EXPECT_EQ(dangles[0][0].y, 2.0);  // (1, 2) before (1, 9)
    }
  }
}

OutputPolygon polygon_of(Ring exterior, std::size_t holes = 0) {
  OutputPolygon p;
  p.exterior = std::move(exterior);
  for (std::size_t i = 0; i < holes; ++i) p.holes.push_back(square(0.1 * i, 0, 0.05, false));
  return p;
}

TEST(OutputOrder, PolygonsByAreaThenBoxThenHoleCount) {
  std::vector<OutputPolygon> polygons;
  polygons.push_back(polygon_of(square(50, 0, 2), 2));  // area 4, min x 50, 2 holes
  polygons.push_back(polygon_of(square(0, 0, 1)));      // area 1
  polygons.push_back(polygon_of(square(50, 0, 2), 1));  // area 4, min x 50, 1 hole
  polygons.push_back(polygon_of(square(9, 0, 3)));      // area 9
  polygons.push_back(polygon_of(square(10, -3, 2)));    // area 4, min x 10
  polygons.push_back(polygon_of(square(10, -5, 2)));    // area 4, min x 10, lower y
  std::vector<Line> d, c;
  std::vector<Ring> invalid;
  order_output(polygons, d, c, invalid, flags(true, true, true));
  ASSERT_EQ(polygons.size(), 6u);
  const double expected_min_y[] = {0, -5, -3, 0, 0, 0};
  const double expected_min_x[] = {9, 10, 10, 50, 50, 0};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(polygons[i].exterior[0].x, expected_min_x[i]) << i;
    EXPECT_EQ(polygons[i].exterior[0].y, expected_min_y[i]) << i;
  }
  EXPECT_EQ(polygons[3].holes.size(), 1u);
  EXPECT_EQ(polygons[4].holes.size(), 2u);

  // Without tie-breaks: area alone, descending.
  std::reverse(polygons.begin(), polygons.end());
  order_output(polygons, d, c, invalid, flags(true, true, false));
  const double areas[] = {9, 4, 4, 4, 4, 1};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(signed_ring_area(polygons[i].exterior), areas[i]) << i;

  // Equal areas with box minima -0.0 and +0.0: the negative zero first.
  std::vector<OutputPolygon> zeros{polygon_of(square(0.0, 0, 1)), polygon_of(square(-0.0, 0, 1))};
  order_output(zeros, d, c, invalid, flags(true, false, true));
  EXPECT_TRUE(std::signbit(zeros[0].exterior[0].x));
  EXPECT_FALSE(std::signbit(zeros[1].exterior[0].x));

  // Without canonical_sort: shell order stays.
  std::vector<OutputPolygon> two{polygon_of(square(0, 0, 1)), polygon_of(square(0, 0, 2))};
  order_output(two, d, c, invalid, flags(false, true, true));
  EXPECT_EQ(signed_ring_area(two[0].exterior), 1.0);
}

TEST(OutputOrder, InvalidRingsRotatedAndSortedByArea) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Each ring carries its position as z, so it can be recognised after sorting.
  const std::vector<Ring> produced = {
      closed_ring({{3, 3}, {1, 1}, {2, 2}}, 0),              // area 0, min x 1
      closed_ring({{0, 0}, {1e150, 0}, {0, 1e150}}, 1),      // area 5e299
      closed_ring({{5, 0}, {nan, 1}, {0, 0}}, 2),            // area NaN
      closed_ring({{4, 4}, {0, 0}, {2, 2}}, 3),              // area 0, min x 0
      closed_ring({{0, 0}, {1e200, 0}, {0, 1e200}}, 4),      // area infinite
  };
  auto order_of = [](const std::vector<Ring>& rings) {
    std::vector<double> tags;
    for (const Ring& r : rings) tags.push_back(r[0].z);
    return tags;
  };
  using Tags = std::vector<double>;
  std::vector<OutputPolygon> polygons;
  std::vector<Line> d, c;

  // A NaN area is the largest value in the total order, an infinite one next;
  // zero areas tie and box min x decides. Each ring starts at its smallest vertex.
  std::vector<Ring> invalid = produced;
  order_output(polygons, d, c, invalid, flags(true, true, true));
  EXPECT_EQ(order_of(invalid), (Tags{2, 4, 1, 3, 0}));
  EXPECT_EQ(invalid[3][0].x, 0.0);
  EXPECT_EQ(invalid[4][0].x, 1.0);
  EXPECT_EQ(invalid[4].back().x, 1.0);

  // Without tie-breaks: area alone; the two zero-area rings keep no fixed order.
  invalid = produced;
  order_output(polygons, d, c, invalid, flags(true, true, false));
  const Tags plain = order_of(invalid);
  EXPECT_EQ(Tags(plain.begin(), plain.begin() + 3), (Tags{2, 4, 1}));
  EXPECT_EQ(std::min(invalid[3][0].x, invalid[4][0].x), 0.0);  // rotated all the same
  EXPECT_EQ(std::max(invalid[3][0].x, invalid[4][0].x), 1.0);

  // Sorted but not rotated without canonical_ring_rotation.
  invalid = produced;
  order_output(polygons, d, c, invalid, flags(true, false, true));
  EXPECT_EQ(order_of(invalid), (Tags{2, 4, 1, 3, 0}));
  EXPECT_EQ(invalid[3][0].x, 4.0);
  EXPECT_EQ(invalid[4][0].x, 3.0);

  // canonical_sort off: neither rotated nor sorted.
  invalid = produced;
  order_output(polygons, d, c, invalid, flags(false, true, true));
  EXPECT_EQ(order_of(invalid), (Tags{0, 1, 2, 3, 4}));
  EXPECT_EQ(invalid[0][0].x, 3.0);
}

}  // namespace
}  // namespace facetloom
