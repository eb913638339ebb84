// The pre-snap through polygonize_segments: near-misses closed before
// noding, and the examined count in the report.
#include <gtest/gtest.h>

#include <vector>

#include "noding/noders.h"
#include "options/options.h"
#include "polygonizer/polygonizer.h"
#include "segment_fixtures.h"

namespace facetloom {
namespace {

// A square whose sides miss each other by 1e-9 at every corner, and a side
// that stops 1e-9 short of the square's bottom edge.
std::vector<Segment> gappy_square() {
  const double e = 1e-9;
  return {seg(0, 0, 10, 0, 1),          seg(10, e, 10, 10, 2),       seg(10 - e, 10, 0, 10, 3),
          seg(0, 10 - e, 0, e, 4),      seg(5, 10, 5, e, 5)};
}

PolygonizerOptions noding(double tolerance, bool diagnostics) {
  PolygonizerOptions o;
  o.node_input = true;
  o.pre_snap_tolerance = tolerance;
  o.diagnostics.enabled = diagnostics;
  return o;
}

TEST(PreSnapPipeline, ClosesGapsThatNodingAloneLeavesOpen) {
  auto without = polygonize_segments(gappy_square(), noding(0.0, true));
  ASSERT_TRUE(without) << error_to_string(without.error());
  EXPECT_TRUE(without->polygons.empty());
  EXPECT_EQ(without->diagnostics->noding_work_stats.pre_snap_vertex_candidates, 0u);

  auto with = polygonize_segments(gappy_square(), noding(1e-6, true));
  ASSERT_TRUE(with) << error_to_string(with.error());
  EXPECT_EQ(with->polygons.size(), 2u) << "the inner side splits the closed square in two";
  // The report carries the pre-snap's own count of examined vertices.
  const auto [snapped, examined] = pre_snap_segments(gappy_square(), 1e-6, ZPolicy::InterpolateAlongEdge).value();
  EXPECT_GT(examined, 0u);
  EXPECT_EQ(with->diagnostics->noding_work_stats.pre_snap_vertex_candidates, examined);
}

TEST(PreSnapPipeline, EmptyInputSkipsThePreSnap) {
  auto result = polygonize_segments({}, noding(1e-6, true));
  ASSERT_TRUE(result) << error_to_string(result.error());
  EXPECT_EQ(result->diagnostics->noding_work_stats.pre_snap_vertex_candidates, 0u);
}

}  // namespace
}  // namespace facetloom
