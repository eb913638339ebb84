// The pipeline driver's own rules: option check before input check, the
// finiteness check of all six coordinates, and when a report exists.
// Only empty input or input rejected before the phases is used here; the
// phases' geometry is tested with the phases.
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
