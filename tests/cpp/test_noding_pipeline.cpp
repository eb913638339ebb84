// Noding through the whole pipeline: crossing line work becomes polygons
// with node_input, the report carries the noding statistics, and the
// validation guarantee checks what the graph is built from.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "errors/error.h"
#include "options/options.h"
#include "polygonizer/polygonizer.h"
#include "utils/ring_area.h"
#include "segment_fixtures.h"

namespace facetloom {
namespace {

// Two horizontals and two verticals crossing like '#': the middle square is
// the only face; the eight arms are dangles.
std::vector<Segment> hash_sign() {
  return {seg(0, 1, 3, 1, 1), seg(0, 2, 3, 2, 2), seg(1, 0, 1, 3, 3), seg(2, 0, 2, 3, 4)};
}

double ring_area(const Ring& r) { return signed_ring_area(r); }

TEST(NodingPipeline, CrossingLinesBecomeAPolygonUnderEveryIteratedNoder) {
  struct Case {
    const char* name;
    NodingBackend backend;
    PrecisionModel precision;
    SnapStrategy rounding;
  } cases[] = {
      {"snap, floating", NodingBackend::Snap, PrecisionModel::floating(), SnapStrategy::Grid},
      {"snap, fixed grid", NodingBackend::Snap, PrecisionModel::fixed_grid(0.5), SnapStrategy::Grid},
      {"snap, fixed grid, geos-compatible", NodingBackend::Snap, PrecisionModel::fixed_grid(0.5),
       SnapStrategy::GeosCompat},
      {"advanced", NodingBackend::Advanced, PrecisionModel::floating(), SnapStrategy::GeosCompat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PolygonizerOptions options;
    options.node_input = true;
    options.noding.backend = c.backend;
    options.precision_model = c.precision;
    options.snap_strategy = c.rounding;
    options.diagnostics.enabled = true;
    options.noding.guarantee = NodingGuarantee::Validate;
    auto result = polygonize_segments(hash_sign(), options);
    ASSERT_TRUE(result.has_value()) << result.error().text;
    ASSERT_EQ(result->polygons.size(), 1u);
    EXPECT_DOUBLE_EQ(std::fabs(ring_area(result->polygons[0].exterior)), 1.0);
    EXPECT_EQ(result->dangles.size(), 8u);

    ASSERT_TRUE(result->diagnostics.has_value());
    const DiagnosticsReport& r = *result->diagnostics;
    EXPECT_EQ(r.noded_segment_count, 12u);
    ASSERT_EQ(r.noding_iterations.size(), 2u);
    EXPECT_EQ(r.noding_iterations[0].intersections_found, 8u);
    EXPECT_EQ(r.noding_iterations[0].nodes_added, 8u);
    EXPECT_EQ(r.noding_iterations[1].intersections_found, 0u);
    EXPECT_EQ(r.intersection_stats.interpolated_intersections, 8u);
    EXPECT_EQ(r.noding_work_stats.split_events, 8u);
    // Brute force over 4, then 12 segments.
    EXPECT_EQ(r.noding_work_stats.candidate_pairs, 6u + 66u);
    EXPECT_EQ(r.noding_work_stats.exact_intersection_calls + r.noding_work_stats.aabb_rejections, 72u);
    EXPECT_EQ(r.intersection_stats.exact_intersections, r.noding_work_stats.exact_intersection_calls);
    EXPECT_EQ(r.noding_work_stats.grid_cells, 0u);
  }
}

TEST(NodingPipeline, WithoutNodeInputCrossingsAreNotSplitAndValidationSaysWhere) {
  PolygonizerOptions options;
  options.diagnostics.enabled = true;
  auto plain = polygonize_segments(hash_sign(), options);
  ASSERT_TRUE(plain.has_value());
  EXPECT_TRUE(plain->polygons.empty());
  EXPECT_TRUE(plain->diagnostics->noding_iterations.empty());

  options.noding.guarantee = NodingGuarantee::Validate;
  auto checked = polygonize_segments(hash_sign(), options);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().kind, ErrorKind::NodingValidationFailure);
  EXPECT_EQ(checked.error().first_segment, 0u);
  EXPECT_NE(checked.error().text.find("is not an endpoint of both segments"), std::string::npos)
      << checked.error().text;
}

TEST(NodingPipeline, RandomCrossingWorkNodesIntoValidGraphs) {
  // Enough segments for the grid search; the result must pass validation
  // under both precisions and produce faces.
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> u(0.0, 100.0), d(-6.0, 6.0);
  std::vector<Segment> in;
  for (std::uint32_t i = 0; i < 3000; ++i) {
    const double x = u(rng), y = u(rng);
    in.push_back(seg(x, y, x + d(rng), y + d(rng), i + 1));
  }
  for (const PrecisionModel& pm : {PrecisionModel::floating(), PrecisionModel::fixed_grid(0.001)}) {
    PolygonizerOptions options;
    options.node_input = true;
    options.precision_model = pm;
    options.diagnostics.enabled = true;
    options.noding.guarantee = NodingGuarantee::Validate;
    auto result = polygonize_segments(in, options);
    ASSERT_TRUE(result.has_value()) << result.error().text;
    EXPECT_GT(result->polygons.size(), 100u);
    const DiagnosticsReport& r = *result->diagnostics;
    EXPECT_GT(r.noding_work_stats.grid_cells, 0u);
    EXPECT_GT(r.noded_segment_count, in.size());
    ASSERT_FALSE(r.noding_iterations.empty());
    EXPECT_EQ(r.noding_iterations.back().intersections_found, 0u);  // the rounds ran to completion
  }
}

}  // namespace
}  // namespace facetloom
