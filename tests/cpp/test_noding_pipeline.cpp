// Noding through the whole pipeline: crossing line work becomes polygons
// with node_input, the report carries the noding statistics, the validation
// guarantee checks what the graph is built from, noding that cannot finish
// fails instead of building the graph from crossing segments, a crossing
// however close to a segment's start splits it there, and grid rounding never
// turns a finite coordinate into an infinite one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "errors/error.h"
#include "noding/noders.h"
#include "options/options.h"
#include "polygonizer/polygonizer.h"
#include "utils/ring_area.h"
#include "noding_oracle.h"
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

// ---- Noding that cannot finish, and noding that must ----

std::vector<Segment> closed_line(const std::vector<XY>& points, std::uint32_t id) {
  std::vector<Segment> out;
  for (std::size_t k = 0; k + 1 < points.size(); ++k) {
    out.push_back(seg(points[k].x, points[k].y, points[k + 1].x, points[k + 1].y, id));
  }
  return out;
}

double closed_line_area(const std::vector<XY>& points) {
  Ring ring;
  for (const XY& p : points) ring.push_back(Coord3{p.x, p.y, 0.0});
  return std::fabs(signed_ring_area(ring));
}

// Both parcels come back as faces of their own area, or the call fails with
// the validation error of unfinished noding; never slivers alone.
void expect_parcels_or_error(const Expected<PolygonizeResult>& result, const std::vector<double>& areas) {
  if (!result.has_value()) {
    EXPECT_EQ(result.error().kind, ErrorKind::NodingValidationFailure) << result.error().text;
    return;
  }
  for (double area : areas) {
    const bool found = std::any_of(result->polygons.begin(), result->polygons.end(), [&](const OutputPolygon& p) {
      return std::fabs(std::fabs(ring_area(p.exterior)) - area) <= 1e-9 * area;
    });
    EXPECT_TRUE(found) << "no face of area " << area << " among " << result->polygons.size();
  }
}

TEST(NodingPipeline, DoublyDigitisedParcelsWithACrossingLineKeepBothParcels) {
  // The shared edge is digitised once per parcel, a few ulps apart, and a
  // short line crosses it. Each parcel's ring encloses 952.7482229060439.
  const std::vector<XY> first = {{-88.19354304485663, -13.757829439757806},
                                 {-28.261507811031898, 60.305946559294746},
                                 {-36.03520648801767, 66.59638445179712},
                                 {-95.9672417218424, -7.467391547255435},
                                 {-88.19354304485663, -13.757829439757806}};
  const std::vector<XY> second = {{-10.28189724088447, 82.52507935901053},
                                  {-70.21393247470921, 8.461303359957954},
                                  {-62.44023379772344, 2.1708654674555827},
                                  {-2.5081985638986994, 76.23464146650817},
                                  {-10.28189724088447, 82.52507935901053}};
  std::vector<Segment> in = closed_line(first, 1);
  for (const Segment& s : closed_line(second, 2)) in.push_back(s);
  in.push_back(seg(-57.894288124281324, 22.79934264084399, -57.28199427731122, 25.329071559947053, 3));
  for (NodingBackend backend : {NodingBackend::Snap, NodingBackend::Advanced}) {
    PolygonizerOptions options;
    options.node_input = true;
    options.noding.backend = backend;
    const auto result = polygonize_segments(in, options);
    expect_parcels_or_error(result, {closed_line_area(first), closed_line_area(second)});
    ASSERT_TRUE(result.has_value()) << result.error().text;  // this fixture does finish
  }
}

TEST(NodingPipeline, RoundedCrossingThatMakesANewCrossingIsNodedToo) {
  // On the unit grid the crossing near (14, 24) rounds onto a point that
  // makes a new crossing; a round that split only two points used to end
  // the noding there, leaving overlapping faces.
  std::vector<Segment> in = closed_line({{1, 32}, {32, 14}, {8, 23}, {25, 27}, {1, 32}}, 1);
  for (const Segment& s : closed_line({{21, 26}, {17, 25}, {40, 14}, {21, 26}}, 2)) in.push_back(s);
  NoderConfig grid;
  grid.grid_size = 1.0;
  const auto noded = node_iteratively(grid, in, nullptr, nullptr);
  ASSERT_TRUE(noded.has_value()) << noded.error().text;
  EXPECT_EQ(noding_violation(noded.value()), "");

  PolygonizerOptions options;
  options.node_input = true;
  options.precision_model = PrecisionModel::fixed_grid(1.0);
  const auto result = polygonize_segments(in, options);
  ASSERT_TRUE(result.has_value()) << result.error().text;
  // Faces of one noded graph tile the region they cover: their areas add up
  // to the area of the union of the two rings' faces, so no two overlap.
  double total = 0.0;
  for (const OutputPolygon& p : result->polygons) total += std::fabs(ring_area(p.exterior));
  options.noding.guarantee = NodingGuarantee::CertifiedFixedPrecision;
  const auto certified = polygonize_segments(in, options);
  ASSERT_TRUE(certified.has_value()) << certified.error().text;
  double certified_total = 0.0;
  for (const OutputPolygon& p : certified->polygons) certified_total += std::fabs(ring_area(p.exterior));
  EXPECT_DOUBLE_EQ(total, certified_total);
}

TEST(NodingPipeline, LinesThroughNearlyOnePointEndInTheUnfinishedNodingError) {
  // Floating noding of many lines through nearly one point keeps making new
  // crossings near it; after the ten rounds the call fails, even under the
  // default Unchecked guarantee, rather than building slivers from crossing
  // segments.
  const std::vector<Segment> star = lines_through_nearly_one_point(120, 7);
  PolygonizerOptions options;
  options.node_input = true;
  const auto result = polygonize_segments(star, options);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, ErrorKind::NodingValidationFailure);
  EXPECT_NE(result.error().text.find("after 10 rounds"), std::string::npos) << result.error().text;
  EXPECT_NE(result.error().text.find("fixed precision grid"), std::string::npos) << result.error().text;
}

TEST(NodingPipeline, DoublyDigitisedPolygonsAreFullyNodedOrFail) {
  // Two rectangles along one line, each with its own copy of the stretch
  // they share: the second one's edge starts and ends at points computed
  // along the first one's edge (before, inside or beyond it), then moved 0
  // to 4 ulps, so the two copies are nearly collinear and overlap in part.
  // Short parallel lines cross both copies. Every noding that succeeds is
  // complete, and the pipeline keeps both rectangles or fails.
  std::mt19937_64 rng(13);
  std::uniform_real_distribution<double> pos(-200.0, 200.0), len(5.0, 80.0), ang(0.0, 6.283185307179586);
  std::uniform_real_distribution<double> start(-0.4, 0.4), unit(0.0, 1.0);
  std::uniform_int_distribution<int> ulps(0, 4), lines(1, 3);
  auto nudge = [&](double v) {
    const double dir = unit(rng) < 0.5 ? -INFINITY : INFINITY;
    for (int k = ulps(rng); k > 0; --k) v = std::nextafter(v, dir);
    return v;
  };
  int succeeded = 0;
  for (int trial = 0; trial < 300; ++trial) {
    SCOPED_TRACE(trial);
    const XY p{pos(rng), pos(rng)};
    const double a = ang(rng), l = len(rng), w1 = len(rng), w2 = len(rng);
    const XY d{std::cos(a), std::sin(a)}, n{-std::sin(a), std::cos(a)};
    const XY q{p.x + l * d.x, p.y + l * d.y};
    const std::vector<XY> left = {p, q, {q.x + w1 * n.x, q.y + w1 * n.y}, {p.x + w1 * n.x, p.y + w1 * n.y}, p};
    const double t0 = start(rng), t1 = 1.0 + start(rng);
    const XY r0{nudge(p.x + t0 * (q.x - p.x)), nudge(p.y + t0 * (q.y - p.y))};
    const XY r1{nudge(p.x + t1 * (q.x - p.x)), nudge(p.y + t1 * (q.y - p.y))};
    const std::vector<XY> right = {r1, r0, {r0.x - w2 * n.x, r0.y - w2 * n.y}, {r1.x - w2 * n.x, r1.y - w2 * n.y}, r1};
    std::vector<Segment> in = closed_line(left, 1);
    for (const Segment& s : closed_line(right, 2)) in.push_back(s);
    // Parallel lines inside the shared stretch, short enough to end inside
    // both rectangles: they cut no face in two.
    const double tilt = unit(rng) - 0.5, from = std::max(0.0, t0) + 0.1, to = std::min(1.0, t1) - 0.1;
    for (int k = lines(rng); k > 0; --k) {
      const double t = from + (to - from) * unit(rng), h = (0.02 + 0.05 * unit(rng)) * std::min({l, w1, w2});
      const XY c{p.x + t * l * d.x, p.y + t * l * d.y};
      in.push_back(seg(c.x - h * (n.x + tilt * d.x), c.y - h * (n.y + tilt * d.y), c.x + h * (n.x + tilt * d.x),
                       c.y + h * (n.y + tilt * d.y), static_cast<std::uint32_t>(2 + k)));
    }
    const auto noded = node_iteratively(NoderConfig{}, in, nullptr, nullptr);
    if (noded.has_value()) {
      ++succeeded;
      EXPECT_EQ(noding_violation(noded.value()), "");
    } else {
      EXPECT_EQ(noded.error().kind, ErrorKind::NodingValidationFailure);
    }
    PolygonizerOptions options;
    options.node_input = true;
    expect_parcels_or_error(polygonize_segments(in, options), {closed_line_area(left), closed_line_area(right)});
  }
  EXPECT_GT(succeeded, 200);
}

// ---- Split vertices in their exact order along the segment ----

// The result's line work as segments: the edges of every polygon ring, the
// dangles and the cut edges, for the noding checker.
std::vector<Segment> output_segments(const PolygonizeResult& result) {
  std::vector<Segment> out;
  auto add_line = [&](const std::vector<Coord3>& line) {
    for (std::size_t k = 0; k + 1 < line.size(); ++k) {
      out.push_back(seg(line[k].x, line[k].y, line[k + 1].x, line[k + 1].y));
    }
  };
  for (const OutputPolygon& p : result.polygons) {
    add_line(p.exterior);
    for (const Ring& hole : p.holes) add_line(hole);
  }
  for (const Line& l : result.dangles) add_line(l);
  for (const Line& l : result.cut_edges) add_line(l);
  return out;
}

TEST(NodingPipeline, CrossingsCloseToASegmentStartSplitItAtEveryMagnitude) {
  // Each crossing lies so close to the start of the first segment, for the
  // segment's length, that its position t = (p - start).d / |d|^2 computed
  // in floating point underflows to 0 and ties with the start. In the last
  // case |d|^2 itself underflows, and the first segment falls so steeply
  // that the crossing has the start's x and a smaller y, which an x-then-y
  // order puts before the start. Each segment must still be cut in two at
  // the crossing.
  const double u = 0x1p-538;  // about 1.1e-162
  const double u3 = std::nextafter(std::nextafter(std::nextafter(u, 1.0), 1.0), 1.0);
  struct Case {
    const char* name;
    Segment a, b;
  } cases[] = {
      {"1e300 long, crossed 1e-30 from its start", seg(0, 0, 1e300, 1e300, 1), seg(0, 2e-30, 2e-30, 0, 2)},
      {"1e10 long, crossed a subnormal distance from its start", seg(0, 0, 1e10, 1e10, 1),
       seg(0, 2e-320, 2e-320, 0, 2)},
      {"coordinates near 1e-162, squared lengths underflow", seg(u, 2 * u, u3, u, 1),
       seg(0.5 * u, 1.875 * u, 1.5 * u, 1.875 * u, 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PolygonizerOptions options;
    options.node_input = true;
    options.diagnostics.enabled = true;
    const auto result = polygonize_segments({c.a, c.b}, options);
    if (!result.has_value()) {
      ADD_FAILURE() << result.error().text;
      continue;
    }
    EXPECT_EQ(result->diagnostics->noded_segment_count, 4u);
    EXPECT_EQ(result->dangles.size(), 4u);
    EXPECT_EQ(noding_violation(output_segments(result.value())), "");
  }
}

TEST(NodingPipeline, ParcelsWithASubnormalCopyOfTheirSharedCornerKeepTheirAreas) {
  // Two parcels share the edge from (400, 0) to (404.27, 25.13). The second
  // parcel's copy of the corner lies a subnormal below (400, 0), so its copy
  // of the edge crosses the first parcel's bottom edge at a point that rounds
  // to (400, 0): the crossing splits that copy a subnormal distance from its
  // start.
  const std::vector<XY> first = {{400, 0}, {415.13, 0}, {419.16, 25.49}, {404.27, 25.13}, {400, 0}};
  for (const double corner_y : {-2e-323, -5e-324}) {
    SCOPED_TRACE(corner_y);
    const std::vector<XY> second = {
        {361.04, 0.05}, {400, corner_y}, {404.27, 25.13}, {360.71, 31.52}, {361.04, 0.05}};
    std::vector<Segment> in = closed_line(first, 1);
    for (const Segment& s : closed_line(second, 2)) in.push_back(s);
    PolygonizerOptions options;
    options.node_input = true;
    const auto result = polygonize_segments(in, options);
    if (!result.has_value()) {
      ADD_FAILURE() << result.error().text;
      continue;
    }
    ASSERT_EQ(result->polygons.size(), 2u);
    std::vector<double> areas;
    for (const OutputPolygon& p : result->polygons) areas.push_back(std::fabs(ring_area(p.exterior)));
    std::sort(areas.begin(), areas.end());
    EXPECT_NEAR(areas[0], 379.1561, 5e-5);
    EXPECT_NEAR(areas[1], 1174.0014, 5e-5);
    EXPECT_EQ(noding_violation(output_segments(result.value())), "");
  }
}

// ---- Grid rounding that would leave the finite range ----

TEST(NodingPipeline, CoordinatesThatRoundToInfinityFailTheCallOnEveryPath) {
  const double big = std::numeric_limits<double>::max();
  struct Input {
    const char* name;
    std::vector<Segment> segments;
    double grid;
    const char* named;  // the coordinate the error names
  } inputs[] = {
      {"unit square, grid 5e-324",
       {seg(0, 0, 1, 0, 1), seg(1, 0, 1, 1, 1), seg(1, 1, 0, 1, 1), seg(0, 1, 0, 0, 1)},
       5e-324,
       "coordinate 1 of line 1"},
      {"largest double, grid 3", {seg(0, 0, big, 0, 4), seg(0, 0, 0, 1, 5)}, 3.0,
       "x coordinate 1.7976931348623157e+308 of line 4"},
  };
  struct Path {
    const char* name;
    bool node;
    SnapStrategy rounding;
    double pre_snap;
  } paths[] = {
      {"no noding, grid rule", false, SnapStrategy::Grid, 0.0},
      {"no noding, geos-compatible rule", false, SnapStrategy::GeosCompat, 0.0},
      {"noding, grid rule", true, SnapStrategy::Grid, 0.0},
      {"noding, geos-compatible rule", true, SnapStrategy::GeosCompat, 0.0},
      {"pre-snap, then noding on the grid", true, SnapStrategy::Grid, 1e-3},
  };
  // (The advanced backend takes floating precision only: it rounds nothing.)
  for (const Input& in : inputs) {
    for (const Path& path : paths) {
      SCOPED_TRACE(std::string(in.name) + ", " + path.name);
      PolygonizerOptions options;
      options.node_input = path.node;
      options.precision_model = PrecisionModel::fixed_grid(in.grid);
      options.snap_strategy = path.rounding;
      options.pre_snap_tolerance = path.pre_snap;
      for (NodingGuarantee guarantee : {NodingGuarantee::Unchecked, NodingGuarantee::Validate}) {
        options.noding.guarantee = guarantee;
        const auto result = polygonize_segments(in.segments, options);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, ErrorKind::InvalidGeometry);
        EXPECT_NE(result.error().text.find(in.named), std::string::npos) << result.error().text;
        EXPECT_NE(result.error().text.find("does not round to a finite value"), std::string::npos)
            << result.error().text;
      }
    }
  }
}

}  // namespace
}  // namespace facetloom
