// The ingest phase without noding: grid rounding, Z unification, the list
// rewrites of the noding path, and the counts the driver reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <utility>

#include "graph_fixtures.h"
#include "polygonizer/ingest.h"
#include "polygonizer/ingest_steps.h"
#include "polygonizer/polygonizer.h"
#include "polygonizer/z_unify.h"
#include "utils/morton.h"
#include "utils/total_order.h"

namespace facetloom {
namespace {

using namespace facetloom::testing;

// Builds a Segment with an explicit z at each end, in the aggregate order x0, y0, z0, x1, y1, z1,
// line id, where the plain seg fixture gives no z.
Segment zseg(double x0, double y0, double z0, double x1, double y1, double z1, std::uint32_t id) {
  return Segment{x0, y0, z0, x1, y1, z1, id};
}

// ---- Grid rounding without noding ----

TEST(IngestRounding, FixedGridRoundsEndpointsByTheChosenRule) {
  // One rounding case: the rule, the x given and the x expected. sign_bit is needed because -0.0
  // == 0.0 is true, so only std::signbit can tell which zero came out.
  struct Case {
    SnapStrategy rule;
    double in, out;
    bool sign_bit;
  };
  // The largest double below one half. The two rules disagree on it: Grid rounds it to 0 and
  // GeosCompat to 1, as the last two cases expect.
  const double just_below_half = 0.49999999999999994;
  // GeosCompat sends -0.4 to a zero with the sign bit set and 2.5 up to 3. Grid sends halves away
  // from zero (2.5 to 3, -2.5 to -3).
  const std::vector<Case> cases = {
      {SnapStrategy::GeosCompat, -0.4, 0.0, true}, {SnapStrategy::GeosCompat, 2.5, 3.0, false},
      {SnapStrategy::Grid, 2.5, 3.0, false},       {SnapStrategy::Grid, -2.5, -3.0, true},
      {SnapStrategy::Grid, just_below_half, 0.0, false}, {SnapStrategy::GeosCompat, just_below_half, 1.0, false},
  };
  // A fresh Polygonizer for each case, so no graph or option from the previous case carries over.
  for (const Case& c : cases) {
    Polygonizer state;
    state.options.precision_model = PrecisionModel::fixed_grid(1.0);
    state.options.snap_strategy = c.rule;
    // The far end lies on the grid already; z is never rounded.
    ASSERT_FALSE(ingest_and_node(state, {zseg(c.in, 7.25, 0.3, 10, 7, 0.3, 1)}, nullptr));
    const PlanarGraph& g = state.graph;
    // Two nodes: the untouched far end (10, 7) and the rounded near end. y = 7.25 rounds to 7
    // under every rule in the table.
    ASSERT_EQ(g.node_count(), 2u) << c.in;
    // The graph's node order is not assumed. v is whichever node is not the far end at x = 10.
    const std::size_t v = g.node_x[0] == 10 ? 1 : 0;
    EXPECT_EQ(g.node_x[v], c.out) << c.in;
    EXPECT_EQ(std::signbit(g.node_x[v]), c.sign_bit) << c.in;
    EXPECT_EQ(g.node_y[v], 7.0);
    EXPECT_EQ(g.node_z[v], 0.3);
  }
}

TEST(IngestRounding, FloatingPrecisionLeavesCoordinatesAlone) {
  // No precision model is set, so the default one applies and must leave 0.3 exactly as given.
  Polygonizer state;
  ASSERT_FALSE(ingest_and_node(state, {seg(0.3, 0.7, 2.5, 1)}, nullptr));
  // std::min because either end may be node 0.
  EXPECT_EQ(std::min(state.graph.node_x[0], state.graph.node_x[1]), 0.3);
}

TEST(IngestRounding, EmptyInputGivesAnEmptyGraph) {
  Polygonizer state;
  // The state already holds a square's graph. Ingesting nothing must replace it rather than add to
  // it, so the counts below are zero.
  build_planar_graph(state.graph, square(0, 0, 1));  // left over from an earlier use
  ASSERT_FALSE(ingest_and_node(state, {}, nullptr));
  EXPECT_EQ(state.graph.node_count(), 0u);
  EXPECT_TRUE(state.graph.half_edges.empty());
}

// ---- Z unification ----

TEST(ZUnify, GroupsTakeTheZOfTheSmallestLineId) {
  // conflicts is the expected conflict_node_count. group_z is the z every endpoint at (1, 1) must
  // end up with.
  struct Case {
    const char* name;
    ZPolicy policy;
    double tolerance;
    std::uint64_t conflicts;
    double group_z;
  };
  // Three endpoints at (1, 1) with z 1 (line 5), 1.5 (line 2) and 2 (line 9).
  const std::vector<Case> cases = {
      {"spread above tolerance", ZPolicy::InterpolateAlongEdge, 0.5, 1, 1.5},
      {"spread equal to tolerance", ZPolicy::InterpolateAlongEdge, 1.0, 0, 1.5},
      {"nearest endpoint acts the same", ZPolicy::PreferNearestEndpoint, 0.5, 1, 1.5},
      {"ignore zeroes every z", ZPolicy::Ignore, 0.5, 1, 0.0},
  };
  for (const Case& c : cases) {
    std::vector<Segment> segs = {zseg(1, 1, 1, 3, 0, 4, 5), zseg(0, 3, 8, 1, 1, 1.5, 2), zseg(1, 1, 2, 1, 1, 2, 9)};
    DiagnosticsReport report;
    // The fourth argument decides whether contributing line ids are recorded, as
    // ConflictIdsAreKeptOnlyUnderProvenance shows. Under Ignore the conflict is still counted, yet
    // the group's z is written as 0.
    ASSERT_FALSE(unify_endpoint_z(segs, c.policy, c.tolerance, true, &report)) << c.name;
    EXPECT_EQ(report.z_conflicts.conflict_node_count, c.conflicts) << c.name;
    EXPECT_EQ(segs[0].z0, c.group_z) << c.name;
    EXPECT_EQ(segs[1].z1, c.group_z) << c.name;
    // A zero-length segment takes part with both of its ends.
    EXPECT_EQ(segs[2].z0, c.group_z) << c.name;
    EXPECT_EQ(segs[2].z1, c.group_z) << c.name;
    // Lone endpoints keep their z, except under Ignore.
    EXPECT_EQ(segs[0].z1, c.policy == ZPolicy::Ignore ? 0.0 : 4.0) << c.name;
    // The ids come back sorted ascending, not in input order (5, 2, 9).
    const std::vector<std::uint32_t> ids = c.conflicts ? std::vector<std::uint32_t>{2, 5, 9} : std::vector<std::uint32_t>{};
    EXPECT_EQ(report.z_conflicts.contributing_line_ids, ids) << c.name;
  }
}

TEST(ZUnify, ZerosOfEitherSignAreOneGroup) {
  std::vector<Segment> segs = {zseg(-0.0, 5, 3, 1, 1, 0, 4), zseg(0.0, 5, 7, 2, 2, 0, 8)};
  DiagnosticsReport report;
  ASSERT_FALSE(unify_endpoint_z(segs, ZPolicy::InterpolateAlongEdge, 10, false, &report));
  EXPECT_EQ(segs[0].z0, 3.0);
  EXPECT_EQ(segs[1].z0, 3.0);
  EXPECT_EQ(report.z_conflicts.conflict_node_count, 0u);
}

TEST(ZUnify, ConflictIdsAreKeptOnlyUnderProvenance) {
  auto segs = [] {
    return std::vector<Segment>{zseg(0, 0, 1, 1, 0, 0, 3), zseg(0, 0, 2, 0, 1, 0, 1), zseg(5, 5, 1, 6, 6, 0, 7),
                                zseg(5, 5, 4, 6, 7, 0, 3)};
  };
  DiagnosticsReport report;
  auto a = segs();
  ASSERT_FALSE(unify_endpoint_z(a, ZPolicy::InterpolateAlongEdge, 0, true, &report));
  EXPECT_EQ(report.z_conflicts.conflict_node_count, 2u);
  EXPECT_EQ(report.z_conflicts.contributing_line_ids, (std::vector<std::uint32_t>{1, 3, 7}));
  auto b = segs();
  // The same report is reused. The count stays 2, not 4, and the id list becomes empty, so each
  // call overwrites the figures rather than adding to them.
  ASSERT_FALSE(unify_endpoint_z(b, ZPolicy::InterpolateAlongEdge, 0, false, &report));
  EXPECT_EQ(report.z_conflicts.conflict_node_count, 2u);
  EXPECT_TRUE(report.z_conflicts.contributing_line_ids.empty());
  // Without a report the z values are still unified.
  auto c = segs();
  ASSERT_FALSE(unify_endpoint_z(c, ZPolicy::InterpolateAlongEdge, 0, true, nullptr));
  EXPECT_EQ(c[0].z0, 2.0);
  EXPECT_EQ(c[2].z0, 4.0);
}

TEST(ZUnify, AllZeroWritesEmptyFigures) {
  std::vector<Segment> segs = {zseg(0, 0, -0.0, 1, 0, 0, 1), zseg(0, 0, 0, 0, 1, 0, 2)};
  DiagnosticsReport report;
  // Stale figures written in advance; the call must reset them even though it finds nothing to do.
  report.z_conflicts.conflict_node_count = 9;
  report.z_conflicts.contributing_line_ids = {4};
  // ErrorOnConflict at tolerance 0 still passes, because -0.0 and 0.0 count as equal z values.
  ASSERT_FALSE(unify_endpoint_z(segs, ZPolicy::ErrorOnConflict, 0, true, &report));
  EXPECT_EQ(report.z_conflicts.conflict_node_count, 0u);
  EXPECT_TRUE(report.z_conflicts.contributing_line_ids.empty());
  EXPECT_TRUE(std::signbit(segs[0].z0));  // nothing rewritten
}

TEST(ZUnify, ErrorOnConflictNamesTheFirstPointByXThenY) {
  // At (5, 1), z 1 and 2 give a spread of 1. At (2, 9), z 1, 1.25 and 1 give a spread of 0.25.
  // Both exceed 0.1.
  std::vector<Segment> segs = {zseg(5, 1, 1, 9, 9, 0, 1), zseg(5, 1, 2, 8, 9, 0, 2),  // conflict at (5, 1)
                               zseg(2, 9, 1, 9, 8, 0, 6), zseg(2, 9, 1.25, 7, 9, 0, 3),
                               zseg(2, 9, 1, 7, 8, 0, 3)};  // conflict at (2, 9)
  Status err = unify_endpoint_z(segs, ZPolicy::ErrorOnConflict, 0.1, false, nullptr);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->kind, ErrorKind::ZConflict);
  // (2, 9) is reported although the (5, 1) conflict comes first in the input: points are ordered
  // by x, then y, and 2 < 5.
  EXPECT_EQ(err->x, 2.0);
  EXPECT_EQ(err->y, 9.0);
  EXPECT_EQ(err->line_ids, (std::vector<std::uint32_t>{3, 6}));
  // Within tolerance there is no error.
  EXPECT_FALSE(unify_endpoint_z(segs, ZPolicy::ErrorOnConflict, 1.0, false, nullptr));
}

TEST(ZUnify, ConflictThroughThePipelineStopsTheCall) {
  PolygonizerOptions opts;
  opts.z.policy = ZPolicy::ErrorOnConflict;
  // Changing the z at one end of the square's first side makes the endpoint group at (0, 0)
  // disagree. polygonize_segments returns the unifier's error as its own, location included.
  auto segs = square(0, 0, 1);
  segs[0].z0 = 3;
  auto result = polygonize_segments(segs, opts);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::ZConflict);
  EXPECT_EQ(result.error().x, 0.0);
  EXPECT_EQ(result.error().y, 0.0);
}

// ---- The list rewrites of the noding path ----

TEST(IngestSteps, ExactDuplicatesGoAndNearDuplicatesStay) {
  std::vector<Segment> segs = {seg(1, 1, 2, 2, 5), seg(0, 0, 1, 0, 1), seg(1, 1, 2, 2, 5), seg(1, 1, 2, 2, 6),
                               zseg(-0.0, 0, 0, 1, 0, 0, 1), zseg(0, 0, 0.5, 1, 0, 0, 1)};
  remove_exact_duplicates(segs);
  // (1,1)-(2,2) id 5 twice collapses; id 6 and the z = 0.5 copy stay; -0 and
  // +0 are equal, so one of those two goes.
  EXPECT_EQ(segs.size(), 4u);
  // The surviving list also comes out ordered by x0.
  for (std::size_t i = 1; i < segs.size(); ++i) EXPECT_LE(segs[i - 1].x0, segs[i].x0);
  std::size_t id5 = std::count_if(segs.begin(), segs.end(), [](const Segment& s) { return s.line_id == 5; });
  EXPECT_EQ(id5, 1u);
}

TEST(IngestSteps, MortonReorderSortsByStartKey) {
  // Includes a negative x and a far coordinate at 1e6. Only the start point (x0, y0) feeds the
  // key, so the end points are irrelevant to the order.
  std::vector<Segment> segs = {seg(3, 3, 0, 0), seg(-1, 2, 0, 0), seg(0, 0, 1, 1), seg(1e6, -5, 0, 0), seg(2, 0, 1, 1)};
  morton_reorder(segs);
  ASSERT_EQ(segs.size(), 5u);
  for (std::size_t i = 1; i < segs.size(); ++i) {
    EXPECT_LE(morton_key(segs[i - 1].x0, segs[i - 1].y0), morton_key(segs[i].x0, segs[i].y0));
  }
}

// The two rewrites sort small keys instead of the segments; they must leave
// the segments in exactly the order (ties, z and signed zeros included) of
// sorting the segments themselves with the same comparisons, as they did
// before, since which of two segments equal in x and y comes first decides
// whose z the noder keeps.
TEST(IngestSteps, KeySortsGiveTheOrderOfSortingTheSegments) {
  // Compares the bytes of six doubles from x0 on, covering x0 through z1 where Segment lays them
  // out together. Unlike ==, this tells -0.0 from 0.0, so the order of the two zeros is checked
  // too.
  const auto same_bits = [](const std::vector<Segment>& a, const std::vector<Segment>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (std::memcmp(&a[i].x0, &b[i].x0, 6 * sizeof(double)) != 0 || a[i].line_id != b[i].line_id) return false;
    }
    return true;
  };
  for (std::size_t n : {std::size_t{40}, std::size_t{5000}, std::size_t{200000}}) {
    SCOPED_TRACE(n);
    // Few distinct coordinates (both zeros among them), z and ids from small
    // sets: long runs of ties in the sort keys and many exact duplicates.
    std::mt19937_64 rng(n);
    // Six values for six indices of pick. Both zeros and a tiny positive value give the
    // total-order comparisons distinctions that == does not make.
    const double values[] = {-0.0, 0.0, 1.0, 2.5, -3.0, 1e-300};
    std::uniform_int_distribution<int> pick(0, 5), small(0, 2);
    std::vector<Segment> input;
    for (std::size_t i = 0; i < n; ++i) {
      input.push_back(Segment{values[pick(rng)], values[pick(rng)], static_cast<double>(small(rng)), values[pick(rng)],
                              values[pick(rng)], static_cast<double>(small(rng)), static_cast<std::uint32_t>(small(rng))});
    }
    // The former rewrites: the segments sorted themselves.
    std::vector<Segment> want = input;
    // The reference order: x0 three-way by total order, ties broken by y0 under total_order_less.
    // Other fields do not take part in the comparison.
    std::sort(want.begin(), want.end(), [](const Segment& a, const Segment& b) {
      const int cx = total_order_compare(a.x0, b.x0);
      return cx != 0 ? cx < 0 : total_order_less(a.y0, b.y0);
    });
    // In-place removal of consecutive repeats, keeping the first of each run. p is the last kept
    // segment. Fields are compared with ==, so segments that differ only in the sign of a zero
    // count as repeats. The kept > 0 guard keeps the first segment unconditionally.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < want.size(); ++i) {
      const Segment& p = want[kept > 0 ? kept - 1 : 0];
      const Segment& q = want[i];
      if (kept > 0 && p.x0 == q.x0 && p.y0 == q.y0 && p.z0 == q.z0 && p.x1 == q.x1 && p.y1 == q.y1 &&
          p.z1 == q.z1 && p.line_id == q.line_id) {
        continue;
      }
      want[kept++] = q;
    }
    want.resize(kept);
    std::vector<Segment> got = input;
    remove_exact_duplicates(got);
    EXPECT_TRUE(same_bits(got, want));

    // The reference Morton order, built from the deduplicated list and keyed by the start point
    // only.
    std::vector<std::pair<std::uint64_t, Segment>> keyed;
    for (const Segment& s : want) keyed.emplace_back(morton_key(s.x0, s.y0), s);
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < keyed.size(); ++i) want[i] = keyed[i].second;
    // got already holds the deduplicated list, so both orders start from the same segments.
    morton_reorder(got);
    EXPECT_TRUE(same_bits(got, want));
  }
}

TEST(IngestSteps, CertifiedPathChecksTheGridSizeFirst) {
  struct Case {
    PrecisionModel precision;
    const char* actual;
  };
  // The floating model shows its grid size as "0". Negative zero, NaN and a negative size are each
  // named in the text the error carries.
  const std::vector<Case> cases = {
      {PrecisionModel::floating(), "0"},
      {PrecisionModel::fixed_grid(-0.0), "-0"},
      {PrecisionModel::fixed_grid(std::nan("")), "NaN"},
      {PrecisionModel::fixed_grid(-2.5), "-2.5"},
  };
  for (const Case& c : cases) {
    // Called directly, past the option rules that normally reject these.
    Polygonizer state;
    state.options.node_input = true;
    state.options.noding.guarantee = NodingGuarantee::CertifiedFixedPrecision;
    state.options.precision_model = c.precision;
    // No other option rule runs before this check, so ingest_and_node itself must reject the grid
    // size.
    Status err = ingest_and_node(state, square(0, 0, 1), nullptr);
    ASSERT_TRUE(err) << c.actual;
    EXPECT_EQ(err->kind, ErrorKind::InvalidArgumentType);
    EXPECT_EQ(err->field, "grid_size");
    EXPECT_EQ(err->expected, "a finite positive number");
    EXPECT_EQ(err->actual, c.actual);
    // The graph stays empty: the check comes before any segment is taken in.
    EXPECT_EQ(state.graph.node_count(), 0u);
  }
}

// ---- Counts of the first three phases ----

TEST(PhaseCounts, ReportedForGraphFixtures) {
  struct Case {
    const char* name;
    std::vector<Segment> segments;
    // Expected report figures: noded segments, dangles, cut edges, rings, shells, holes.
    std::uint64_t noded, dangles, cut, rings, shells, holes;
  };
  const auto tri_left = polyline({{0, 0}, {2, 0}, {1, 1}, {0, 0}});
  const auto tri_right = polyline({{5, 0}, {7, 0}, {6, 1}, {5, 0}});
  const std::vector<Case> cases = {
      {"empty", {}, 0, 0, 0, 0, 0, 0},
      {"one square", square(0, 0, 1), 4, 0, 0, 2, 1, 1},
      {"duplicates merge, zero-length drops", concat({square(0, 0, 1), square(0, 0, 1, 7), {seg(3, 3, 3, 3)}}), 4, 0,
       0, 2, 1, 1},
      {"square with tail", concat({square(0, 0, 1), {seg(1, 1, 2, 2)}}), 5, 1, 0, 2, 1, 1},
      {"bridged triangles", concat({tri_left, tri_right, {seg(2, 0, 5, 0)}}), 7, 0, 1, 4, 2, 2},
      {"collinear overlap", polyline({{0, 0}, {1, 0}, {2, 0}, {0, 0}}), 3, 0, 0, 2, 0, 0},
  };
  for (const Case& c : cases) {
    PolygonizerOptions opts;
    // Timings alone are enough for result->diagnostics to exist, as the next assertions require.
    opts.diagnostics.timings = true;
    auto result = polygonize_segments(c.segments, opts);
    ASSERT_TRUE(result) << c.name;
    ASSERT_TRUE(result->diagnostics) << c.name;
    const DiagnosticsReport& r = *result->diagnostics;
    EXPECT_EQ(r.noded_segment_count, c.noded) << c.name;
    EXPECT_EQ(r.dangle_count, c.dangles) << c.name;
    EXPECT_EQ(r.cut_edge_count, c.cut) << c.name;
    EXPECT_EQ(r.ring_count, c.rings) << c.name;
    EXPECT_EQ(r.shell_count, c.shells) << c.name;
    EXPECT_EQ(r.hole_count, c.holes) << c.name;
    // The counts in the report must agree with the lists actually returned.
    EXPECT_EQ(result->dangles.size(), c.dangles) << c.name;
    EXPECT_EQ(result->cut_edges.size(), c.cut) << c.name;
  }
}

TEST(PhaseCounts, ZConflictFiguresNeedDiagnosticsEnabled) {
  auto segs = square(0, 0, 1, 4);
  segs[0].z0 = 3;
  segs[0].line_id = 2;
  PolygonizerOptions opts;
  opts.provenance.enabled = true;
  opts.diagnostics.timings = true;
  auto timings_only = polygonize_segments(segs, opts);
  ASSERT_TRUE(timings_only);
  // With only timings on, the report exists but the z-conflict figures stay at zero.
  EXPECT_EQ(timings_only->diagnostics->z_conflicts.conflict_node_count, 0u);
  opts.diagnostics.enabled = true;
  auto enabled = polygonize_segments(segs, opts);
  ASSERT_TRUE(enabled);
  EXPECT_EQ(enabled->diagnostics->z_conflicts.conflict_node_count, 1u);
  EXPECT_EQ(enabled->diagnostics->z_conflicts.contributing_line_ids, (std::vector<std::uint32_t>{2, 4}));
}

}  // namespace
}  // namespace facetloom

namespace facetloom {
namespace {

using namespace facetloom::testing;

// ---- The noder dispatch under node_input ----

PolygonizerOptions noding_options(NodingBackend backend, NodingGuarantee guarantee, PrecisionModel precision,
                                  SnapStrategy rule = SnapStrategy::Grid) {
  // Options that turn noding on with the given backend, guarantee, precision and rounding rule.
  // The rule defaults to Grid.
  PolygonizerOptions o;
  o.node_input = true;
  o.noding.backend = backend;
  o.noding.guarantee = guarantee;
  o.precision_model = precision;
  o.snap_strategy = rule;
  return o;
}

struct DispatchRow {
  const char* name;
  PolygonizerOptions options;
};

// The row order matters: NodingStatisticsFollowTheNoder picks rows by index (0 advanced, 1
// certified, 2 snap with grid rule, 3 snap with restoring rule, 4 snap floating).
std::vector<DispatchRow> dispatch_rows() {
  return {
      {"advanced", noding_options(NodingBackend::Advanced, NodingGuarantee::Unchecked, PrecisionModel::floating())},
      {"certified", noding_options(NodingBackend::Snap, NodingGuarantee::CertifiedFixedPrecision,
                                   PrecisionModel::fixed_grid(0.5))},
      {"snap, grid rule", noding_options(NodingBackend::Snap, NodingGuarantee::Unchecked, PrecisionModel::fixed_grid(0.5))},
      {"snap, restoring rule", noding_options(NodingBackend::Snap, NodingGuarantee::Unchecked,
                                              PrecisionModel::fixed_grid(0.5), SnapStrategy::GeosCompat)},
      {"snap, floating", noding_options(NodingBackend::Snap, NodingGuarantee::Unchecked, PrecisionModel::floating())},
  };
}

TEST(IngestDispatch, EmptyInputRunsEveryNoderToAnEmptyGraph) {
  for (const DispatchRow& row : dispatch_rows()) {
    Polygonizer state;
    state.options = row.options;
    DiagnosticsReport report;
    EXPECT_FALSE(ingest_and_node(state, {}, &report)) << row.name;
    EXPECT_EQ(state.graph.node_count(), 0u) << row.name;
    // Only the certified row has a fixed iteration count. The other rows are not checked here.
    const bool certified = row.options.noding.guarantee == NodingGuarantee::CertifiedFixedPrecision;
    if (certified) {
      EXPECT_EQ(report.noding_iterations.size(), 1u) << row.name;
    }
  }
}

TEST(IngestDispatch, ExactDuplicatesGoBeforeNodingAndOtherIdsMerge) {
  for (const DispatchRow& row : dispatch_rows()) {
    // The square's bottom side three times: twice as line 4, once as line 9.
    std::vector<Segment> segs = concat({square(0, 0, 2, 4), {seg(0, 0, 2, 0, 4), seg(0, 0, 2, 0, 9)}});
    Polygonizer state;
    state.options = row.options;
    ASSERT_FALSE(ingest_and_node(state, segs, nullptr)) << row.name;
    // The square's four sides; the extra copies add no segments.
    ASSERT_EQ(state.graph.segments.size(), 4u) << row.name;
    bool found = false;
    for (const GraphSegment& e : state.graph.segments) {
      if (e.line_ids.size() == 2) {
        // Both ids end up on the one merged bottom side, sorted.
        EXPECT_EQ(e.line_ids.to_vector(), (std::vector<std::uint32_t>{4, 9})) << row.name;
        found = true;
      }
    }
    EXPECT_TRUE(found) << row.name;
  }
}

TEST(IngestDispatch, NodingStatisticsFollowTheNoder) {
  // Two crossing diagonals: every noder adds the crossing. Two parallel
  // copies of one line a fifth of a cell apart collapse into one segment on
  // the grid, so the rounder returns fewer segments than it was given.
  const std::vector<Segment> crossing = {seg(0, 0, 2, 2, 1), seg(0, 2, 2, 0, 2)};
  // On grid 0.5 the y value 0.1 rounds to 0, so both lines become (0, 0)-(2, 0) with id 1: one
  // segment, two nodes.
  const std::vector<Segment> collapsing = {seg(0, 0, 2, 0, 1), seg(0, 0.1, 2, 0.1, 1)};
  struct Case {
    const char* name;
    std::size_t row;  // of dispatch_rows()
    std::vector<Segment> input;
    std::size_t graph_edges, graph_nodes;
  };
  // The diagonals cross at (1, 1), which splits each into two, giving 4 edges and 5 nodes. Row 3
  // is not exercised here.
  const std::vector<Case> cases = {
      {"certified, crossing", 1, crossing, 4, 5},   {"certified, collapsing", 1, collapsing, 1, 2},
      {"advanced, crossing", 0, crossing, 4, 5},    {"snap grid rule, crossing", 2, crossing, 4, 5},
      {"snap floating, crossing", 4, crossing, 4, 5},
  };
  for (const Case& c : cases) {
    Polygonizer state;
    state.options = dispatch_rows()[c.row].options;
    DiagnosticsReport report;
    ASSERT_FALSE(ingest_and_node(state, c.input, &report)) << c.name;
    EXPECT_EQ(state.graph.segments.size(), c.graph_edges) << c.name;
    EXPECT_EQ(state.graph.node_count(), c.graph_nodes) << c.name;
    const IntersectionStats& stats = report.intersection_stats;
    // For every noder, each exact intersection is one exact intersection call.
    EXPECT_EQ(stats.exact_intersections, report.noding_work_stats.exact_intersection_calls) << c.name;
    if (c.row == 1) {
      // One entry; nodes added is the growth of the list, never negative.
      ASSERT_EQ(report.noding_iterations.size(), 1u) << c.name;
      const NodingIteration& it = report.noding_iterations[0];
      EXPECT_EQ(it.iteration_index, 0u);
      // Crossing: 4 edges from 2 inputs gives 2 nodes added. Collapsing: 1 edge from 2 inputs
      // would be negative, so 0 is expected.
      EXPECT_EQ(it.nodes_added, c.graph_edges > c.input.size() ? c.graph_edges - c.input.size() : 0u) << c.name;
      // In the certified row, splits are reported as interpolated intersections. In the other rows
      // the interpolated figure is the sum of intersections_found over all iterations.
      EXPECT_EQ(stats.interpolated_intersections, report.noding_work_stats.split_events) << c.name;
    } else {
      ASSERT_FALSE(report.noding_iterations.empty()) << c.name;
      std::uint64_t found = 0;
      for (const NodingIteration& it : report.noding_iterations) found += it.intersections_found;
      EXPECT_GT(found, 0u) << c.name;
      EXPECT_EQ(stats.interpolated_intersections, found) << c.name;
    }
  }
}

TEST(IngestDispatch, RestoringRuleBringsInputVerticesBack) {
  // Corners off the half grid: the grid rule keeps them rounded, the
  // restoring rule returns them to where they were given.
  const std::vector<Segment> square_off_grid = polyline({{0.1, 0.1}, {2.1, 0.1}, {2.1, 2.1}, {0.1, 2.1}, {0.1, 0.1}}, 1);
  for (const SnapStrategy rule : {SnapStrategy::Grid, SnapStrategy::GeosCompat}) {
    Polygonizer state;
    state.options = noding_options(NodingBackend::Snap, NodingGuarantee::Unchecked, PrecisionModel::fixed_grid(0.5), rule);
    ASSERT_FALSE(ingest_and_node(state, square_off_grid, nullptr));
    ASSERT_EQ(state.graph.node_count(), 4u);
    // Only the restoring rule puts back the input value 0.1 as the smallest x.
    const double expected_min = rule == SnapStrategy::GeosCompat ? 0.1 : 0.0;
    EXPECT_EQ(*std::min_element(state.graph.node_x.begin(), state.graph.node_x.end()), expected_min);
  }
}

TEST(IngestDispatch, PreSnapCountReachesTheReportOnlyWhenItRuns) {
  // A square whose last corner misses the first by a little.
  const std::vector<Segment> open_square = polyline({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.001, 0.001}});
  for (const double tolerance : {0.0, 0.01}) {
    Polygonizer state;
    state.options = noding_options(NodingBackend::Snap, NodingGuarantee::Unchecked, PrecisionModel::floating());
    state.options.pre_snap_tolerance = tolerance;
    DiagnosticsReport report;
    // A planted value that every run must overwrite. With tolerance 0 the figure becomes 0, with
    // tolerance 0.01 it becomes positive.
    report.noding_work_stats.pre_snap_vertex_candidates = 77;
    ASSERT_FALSE(ingest_and_node(state, open_square, &report));
    EXPECT_EQ(report.noding_work_stats.pre_snap_vertex_candidates > 0, tolerance > 0) << tolerance;
    EXPECT_NE(report.noding_work_stats.pre_snap_vertex_candidates, 77u);
  }
}

// ---- Validation after Z unification ----

TEST(IngestValidation, RunsWithoutNodingAndAfterTheZStep) {
  const std::vector<Segment> crossing = {seg(0, 0, 2, 2, 1), seg(0, 2, 2, 0, 2)};
  Polygonizer state;
  // Validate with node_input left off: the crossing is rejected rather than noded, and no graph is
  // built.
  state.options.noding.guarantee = NodingGuarantee::Validate;
  Status err = ingest_and_node(state, crossing, nullptr);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->kind, ErrorKind::NodingValidationFailure);
  EXPECT_EQ(state.graph.node_count(), 0u);

  // A zero-length segment is reported too.
  state = Polygonizer{};
  state.options.noding.guarantee = NodingGuarantee::Validate;
  err = ingest_and_node(state, concat({square(0, 0, 1), {seg(5, 5, 5, 5, 3)}}), nullptr);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->kind, ErrorKind::NodingValidationFailure);

  // A z conflict wins over the crossing.
  state = Polygonizer{};
  state.options.noding.guarantee = NodingGuarantee::Validate;
  state.options.z.policy = ZPolicy::ErrorOnConflict;
  std::vector<Segment> conflicting = crossing;
  conflicting.push_back(Segment{0, 0, 4, 1, 0, 0, 5});
  err = ingest_and_node(state, conflicting, nullptr);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->kind, ErrorKind::ZConflict);
}

}  // namespace
}  // namespace facetloom
