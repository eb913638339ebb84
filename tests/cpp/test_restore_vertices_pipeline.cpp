// GeosCompat noding through polygonize_segments: the noder works on the grid,
// and endpoints on grid points claimed by input vertices come back exact.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "options/options.h"
#include "polygonizer/polygonizer.h"
#include "segment_fixtures.h"

namespace facetloom {
namespace {

PolygonizerOptions fixed_grid(SnapStrategy strategy) {
  PolygonizerOptions o;
  o.node_input = true;
  o.precision_model = PrecisionModel::fixed_grid(1.0);
  o.snap_strategy = strategy;
  return o;
}

using Points = std::vector<std::pair<double, double>>;

Points sorted_vertices(const PolygonizeResult& result) {
  Points pts;
  for (const OutputPolygon& p : result.polygons) {
    for (std::size_t i = 0; i + 1 < p.exterior.size(); ++i) pts.emplace_back(p.exterior[i].x, p.exterior[i].y);
  }
  std::sort(pts.begin(), pts.end());
  pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
  return pts;
}

// A quadrilateral with off-grid corners and its two diagonals, which cross
// at the grid point (5, 5) after rounding.
std::vector<Segment> quad_with_diagonals() {
  return {seg(0.3, 0.2, 10.2, 0.4, 1), seg(10.2, 0.4, 9.8, 9.7, 2),  seg(9.8, 9.7, 0.1, 10.3, 3),
          seg(0.1, 10.3, 0.3, 0.2, 4), seg(0.3, 0.2, 9.8, 9.7, 5),   seg(10.2, 0.4, 0.1, 10.3, 6)};
}

TEST(GeosCompatPipeline, CornersComeBackExactAndCrossingsStayOnTheGrid) {
  auto geos = polygonize_segments(quad_with_diagonals(), fixed_grid(SnapStrategy::GeosCompat));
  ASSERT_TRUE(geos) << error_to_string(geos.error());
  EXPECT_EQ(geos->polygons.size(), 4u);
  EXPECT_EQ(sorted_vertices(*geos), (Points{{0.1, 10.3}, {0.3, 0.2}, {5, 5}, {9.8, 9.7}, {10.2, 0.4}}));

  // The Grid strategy keeps everything on the grid.
  auto grid = polygonize_segments(quad_with_diagonals(), fixed_grid(SnapStrategy::Grid));
  ASSERT_TRUE(grid) << error_to_string(grid.error());
  EXPECT_EQ(sorted_vertices(*grid), (Points{{0, 0}, {0, 10}, {5, 5}, {10, 0}, {10, 10}}));
}

TEST(GeosCompatPipeline, CrossingOnAClaimedGridPointTakesTheInputVertex) {
  // A dangling line ends at (5.2, 4.9), which rounds to the crossing's grid
  // point: every endpoint there, the crossing included, takes that position.
  std::vector<Segment> input = quad_with_diagonals();
  input.push_back(seg(5.2, 4.9, 5.2, 3.0, 7));
  auto result = polygonize_segments(input, fixed_grid(SnapStrategy::GeosCompat));
  ASSERT_TRUE(result) << error_to_string(result.error());
  EXPECT_EQ(result->polygons.size(), 4u);
  EXPECT_EQ(sorted_vertices(*result), (Points{{0.1, 10.3}, {0.3, 0.2}, {5.2, 4.9}, {9.8, 9.7}, {10.2, 0.4}}));
  ASSERT_EQ(result->dangles.size(), 1u);
  const Line& d = result->dangles[0];
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(std::min(d[0].y, d[1].y), 3.0);
  EXPECT_EQ(std::max(d[0].y, d[1].y), 4.9);
}

}  // namespace
}  // namespace facetloom
