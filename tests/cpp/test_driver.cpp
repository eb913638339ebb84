// The pipeline driver's own rules: option check before input check, the
// finiteness check of all six coordinates, and when a report exists.
// Apart from one closed square, whose counts are fixed, only empty input or
// input rejected before the phases is used here; the phases' geometry is
// tested with the phases.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "options/options.h"
#include "polygonizer/polygonizer.h"
#include "report/report.h"

namespace facetloom {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Driver, ReportExistsOnlyWhenEnabledOrTimings) {
  struct Case {
    const char* name;
    bool enabled, report_mode, timings;
    bool has_report;
  };
  const Case cases[] = {
      {"defaults", false, false, false, false},
      {"report_mode alone", false, true, false, false},
      {"timings", false, false, true, true},
      {"enabled", true, false, false, true},
      {"all three", true, true, true, true},
  };
  for (const Case& c : cases) {
    PolygonizerOptions options;
    options.diagnostics = {c.enabled, c.report_mode, c.timings};
    auto result = polygonize_segments({}, options);
    ASSERT_TRUE(result) << c.name << ": " << error_to_string(result.error());
    EXPECT_TRUE(result->polygons.empty() && result->dangles.empty() && result->cut_edges.empty() &&
                result->invalid_rings.empty())
        << c.name;
    ASSERT_EQ(result->diagnostics.has_value(), c.has_report) << c.name;
    if (c.has_report) {
      // Empty input: every count zero, and the text is the fresh report's
      // apart from the measured phase times.
      DiagnosticsReport expected = create_report(0);
      expected.phase_times = result->diagnostics->phase_times;
      EXPECT_EQ(report_to_json(*result->diagnostics), report_to_json(expected)) << c.name;
      const Duration& flatten = result->diagnostics->phase_times.output_flatten;
      EXPECT_EQ(flatten.secs, 0u);
      EXPECT_EQ(flatten.nanos, 0u);
      for (const Duration* d : {&expected.phase_times.ingest_and_node, &expected.phase_times.graph_build,
                                &expected.phase_times.ring_extraction, &expected.phase_times.containment}) {
        EXPECT_LT(d->nanos, 1'000'000'000u);
      }
    }
  }
}

// One closed square traced both ways: the stage counts are stored whenever a
// report exists, the containment work counters only under `enabled`.
TEST(Driver, SquareCountsWithTimingsAndEnabled) {
  std::vector<Segment> square = {
      {0, 0, 0, 2, 0, 0, 1}, {2, 0, 0, 2, 2, 0, 1}, {2, 2, 0, 0, 2, 0, 1}, {0, 2, 0, 0, 0, 0, 1}};
  DiagnosticsReport counts = create_report(4);
  counts.noded_segment_count = 4;
  counts.ring_count = 2;
  counts.shell_count = 1;
  counts.hole_count = 1;
  counts.unassigned_hole_count = 1;
  counts.unassigned_hole_area = 4.0;
  for (bool enabled : {false, true}) {
    PolygonizerOptions options;
    options.diagnostics.enabled = enabled;
    options.diagnostics.timings = !enabled;
    auto result = polygonize_segments(square, options);
    ASSERT_TRUE(result) << error_to_string(result.error());
    EXPECT_EQ(result->polygons.size(), 1u);
    ASSERT_TRUE(result->diagnostics);
    DiagnosticsReport report = *result->diagnostics;
    EXPECT_EQ(report.containment_stats.prepared_shells, enabled ? 1u : 0u);
    report.phase_times = {};
    report.containment_stats = {};
    EXPECT_EQ(report_to_json(report), report_to_json(counts)) << "enabled=" << enabled;
  }
}

// With noding on, `timings` alone stores the phase times and stage counts but
// hands no report to the noder and gathers no containment counters.
TEST(Driver, TimingsAloneGathersNoWorkStatistics) {
  // A square and a line along its diagonal, reaching past two corners: the
  // noder splits the line there into two dangles and a chord between them.
  const std::vector<Segment> input = {{0, 0, 0, 4, 0, 0, 1}, {4, 0, 0, 4, 4, 0, 1}, {4, 4, 0, 0, 4, 0, 1},
                                      {0, 4, 0, 0, 0, 0, 1}, {-1, -1, 0, 5, 5, 0, 2}};
  for (bool enabled : {false, true}) {
    SCOPED_TRACE(enabled ? "enabled" : "timings");
    PolygonizerOptions options;
    options.node_input = true;
    options.diagnostics.enabled = enabled;
    options.diagnostics.timings = !enabled;
    auto result = polygonize_segments(input, options);
    ASSERT_TRUE(result) << error_to_string(result.error());
    ASSERT_TRUE(result->diagnostics);
    const DiagnosticsReport& r = *result->diagnostics;
    EXPECT_EQ(result->polygons.size(), 2u);
    // Stage counts either way: four sides and three pieces of the line.
    EXPECT_EQ(r.input_segment_count, 5u);
    EXPECT_EQ(r.noded_segment_count, 7u);
    EXPECT_EQ(r.dangle_count, 2u);
    EXPECT_EQ(r.shell_count, 2u);
    EXPECT_EQ(r.noding_iterations.empty(), !enabled);
    EXPECT_EQ(r.intersection_stats.interpolated_intersections + r.intersection_stats.exact_intersections > 0,
              enabled);
    EXPECT_EQ(r.noding_work_stats.candidate_pairs > 0, enabled);
    EXPECT_EQ(r.containment_stats.prepared_shells > 0, enabled);
  }
}

TEST(Driver, FlagsReportModeCreatesAReport) {
  auto result = polygonize_segments({}, options_from_flags(false, 0.0, false, true));
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->diagnostics.has_value());
}

TEST(Driver, EveryCoordinateMustBeFinite) {
  const Segment good{0, 0, 0, 1, 1, 0, 1};
  for (int field = 0; field < 6; ++field) {
    for (double bad : {kNaN, kInf, -kInf}) {
      Segment s = good;
      double* coords[] = {&s.x0, &s.y0, &s.z0, &s.x1, &s.y1, &s.z1};
      *coords[field] = bad;
      PolygonizerOptions options;
      options.diagnostics.enabled = true;
      // The bad segment comes after a good one: the walk covers every segment.
      auto result = polygonize_segments({good, s}, options);
      ASSERT_FALSE(result) << field;
      EXPECT_EQ(result.error().kind, ErrorKind::InvalidGeometry);
      EXPECT_EQ(error_to_string(result.error()), "Invalid geometry: line coordinates must be finite");
    }
  }
}

TEST(Driver, OptionErrorWinsOverCoordinateError) {
  PolygonizerOptions options;
  options.z.conflict_tolerance = -1.0;
  const Segment bad{kNaN, 0, 0, 1, 1, 0, 0};
  for (std::vector<Segment> input : {std::vector<Segment>{}, std::vector<Segment>{bad}}) {
    auto result = polygonize_segments(std::move(input), options);
    ASSERT_FALSE(result);
    EXPECT_EQ(error_to_string(result.error()),
              "Invalid argument type for z.conflict_tolerance: expected a finite non-negative number, got -1");
  }
}

}  // namespace
}  // namespace facetloom
