// The certified fixed-precision path through polygonize_segments: snapped
// polygons, the single noding_iterations entry and the work figures, and the
// rounder's errors reaching the caller unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "options/options.h"
#include "polygonizer/polygonizer.h"
#include "segment_fixtures.h"

namespace facetloom {
namespace {

PolygonizerOptions certified(double grid_size, bool diagnostics = false) {
  PolygonizerOptions o;
  o.node_input = true;
  o.precision_model = PrecisionModel::fixed_grid(grid_size);
  o.noding.guarantee = NodingGuarantee::CertifiedFixedPrecision;
  o.diagnostics.enabled = diagnostics;
  return o;
}

std::vector<std::pair<double, double>> sorted_corners(const Ring& ring) {
  std::vector<std::pair<double, double>> pts;
  for (std::size_t i = 0; i + 1 < ring.size(); ++i) pts.emplace_back(ring[i].x, ring[i].y);
  std::sort(pts.begin(), pts.end());
  return pts;
}

TEST(CertifiedPipeline, NearlyClosedTriangleSnapsShut) {
  const std::vector<Segment> input = {seg(0.1, 0.2, 10.3, -0.1, 1), seg(9.8, 0.1, 5.2, 9.9, 2),
                                      seg(4.9, 10.2, -0.2, 0.1, 3)};
  auto result = polygonize_segments(input, certified(1.0));
  ASSERT_TRUE(result) << error_to_string(result.error());
  ASSERT_EQ(result->polygons.size(), 1u);
  EXPECT_EQ(sorted_corners(result->polygons[0].exterior),
            (std::vector<std::pair<double, double>>{{0, 0}, {5, 10}, {10, 0}}));
  EXPECT_TRUE(result->dangles.empty());
}

TEST(CertifiedPipeline, ReportsOneIterationAndTheRoundersFigures) {
  // A '#' of two horizontal and two vertical lines crossing at four grid
  // points: four candidate pairs, four meetings, eight splits, twelve pieces.
  const std::vector<Segment> input = {seg(0, 1, 3, 1, 1), seg(0, 2, 3, 2, 2), seg(1, 0, 1, 3, 3),
                                      seg(2, 0, 2, 3, 4)};
  auto result = polygonize_segments(input, certified(1.0, true));
  ASSERT_TRUE(result) << error_to_string(result.error());
  ASSERT_EQ(result->polygons.size(), 1u);
  EXPECT_EQ(sorted_corners(result->polygons[0].exterior),
            (std::vector<std::pair<double, double>>{{1, 1}, {1, 2}, {2, 1}, {2, 2}}));
  EXPECT_EQ(result->dangles.size(), 8u);

  const DiagnosticsReport& r = *result->diagnostics;
  ASSERT_EQ(r.noding_iterations.size(), 1u);
  EXPECT_EQ(r.noding_iterations[0].iteration_index, 0u);
  EXPECT_EQ(r.noding_iterations[0].intersections_found, 4u);
  EXPECT_EQ(r.noding_iterations[0].nodes_added, 8u);
  EXPECT_EQ(r.intersection_stats.exact_intersections, 4u);
  EXPECT_EQ(r.intersection_stats.interpolated_intersections, 8u);
  EXPECT_EQ(r.noding_work_stats.candidate_pairs, 4u);
  EXPECT_EQ(r.noding_work_stats.exact_intersection_calls, 4u);
  EXPECT_EQ(r.noding_work_stats.split_events, 8u);
  EXPECT_EQ(r.noding_work_stats.grid_cells, 0u);
  EXPECT_EQ(r.noding_work_stats.aabb_rejections, 0u);
  EXPECT_EQ(r.noding_work_stats.pre_snap_vertex_candidates, 0u);
}

TEST(CertifiedPipeline, OneIterationEvenWhenNothingMeetsOrTheInputShrinks) {
  // Two segments snap to zero length and one survives: the entry still
  // exists, and nodes_added does not go below zero.
  const std::vector<Segment> input = {seg(0.1, 0, 0.2, 0, 1), seg(5.1, 5, 5.2, 5, 2), seg(0, 0, 7, 7, 3)};
  auto result = polygonize_segments(input, certified(1.0, true));
  ASSERT_TRUE(result) << error_to_string(result.error());
  const DiagnosticsReport& r = *result->diagnostics;
  ASSERT_EQ(r.noding_iterations.size(), 1u);
  EXPECT_EQ(r.noding_iterations[0].intersections_found, 0u);
  EXPECT_EQ(r.noding_iterations[0].nodes_added, 0u);

  auto empty = polygonize_segments({}, certified(1.0, true));
  ASSERT_TRUE(empty) << error_to_string(empty.error());
  EXPECT_EQ(empty->diagnostics->noding_iterations.size(), 1u);
}

TEST(CertifiedPipeline, RounderErrorsReachTheCaller) {
  auto range = polygonize_segments({seg(0, 0, 1e300, 1, 1)}, certified(1.0));
  ASSERT_FALSE(range);
  EXPECT_EQ(range.error().kind, ErrorKind::InvalidGeometry);
  EXPECT_EQ(range.error().text, "coordinate exceeds the exact range of the configured fixed grid");

  // 17.5 grid units round to 18, and 18 * 1e307 overflows: out of range, not
  // an infinite coordinate that later drops the line.
  auto overflow = polygonize_segments({seg(1e308, 0, 1.75e308, 0, 1)}, certified(1e307));
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error().kind, ErrorKind::InvalidGeometry);
  EXPECT_EQ(overflow.error().text, "coordinate exceeds the exact range of the configured fixed grid");
}

TEST(CertifiedPipeline, LinesThroughThreeHotPixelsAreNoded) {
  // The long line meets two short ones next to pixel corners and runs
  // through a corner of the pixel that ends the vertical; it is split at all
  // three pixels and the call succeeds on every grid size.
  for (const double g : {1.0, 0.1, 2.0, 1e-9}) {
    SCOPED_TRACE(g);
    auto result = polygonize_segments({seg(0, 3 * g, 3 * g, 0, 1), seg(0, 2 * g, 1 * g, 3 * g, 2),
                                       seg(2 * g, 0, 3 * g, 1 * g, 3), seg(2 * g, 2 * g, 2 * g, 3 * g, 4)},
                                      certified(g, true));
    ASSERT_TRUE(result) << error_to_string(result.error());
    EXPECT_EQ(result->diagnostics->noding_work_stats.split_events, 3u);
  }
}

TEST(CertifiedPipeline, CrossingOnAPixelCornerIsNodedThroughItsPixel) {
  // The diagonal and (0,1)-(1,0) cross on the corner (0.5, 0.5), which rounds
  // to (1, 1); both pass through that vertex, so with the two short sides the
  // corner closes two triangles and the rest of the diagonal dangles.
  auto result = polygonize_segments({seg(0, 0, 2, 2, 1), seg(0, 1, 1, 0, 2), seg(0, 0, 0, 1, 3),
                                     seg(0, 0, 1, 0, 4)},
                                    certified(1.0));
  ASSERT_TRUE(result) << error_to_string(result.error());
  ASSERT_EQ(result->polygons.size(), 2u);
  EXPECT_EQ(sorted_corners(result->polygons[0].exterior).size(), 3u);
  EXPECT_EQ(sorted_corners(result->polygons[1].exterior).size(), 3u);
  ASSERT_EQ(result->dangles.size(), 1u);
}

}  // namespace
}  // namespace facetloom
