// The pre-snap through polygonize_segments: near-misses closed before
// noding, the examined count in the report, and the runaway checks on the
// pieces the pre-snap emits and on the crossings that the noder finds after
// it.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <tbb/global_control.h>

#include "noding/crossing_budget.h"
#include "noding/grid_uniform.h"
#include "noding/noders.h"
#include "noding/pre_snap_split.h"
#include "noding/pre_snap_tree.h"
#include "noding/pre_snap_vertices.h"
#include "options/options.h"
#include "polygonizer/polygonizer.h"
#include "line_work_fixtures.h"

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

struct Runaway {
  const char* name;
  std::vector<Segment> input;
  double tolerance;
  const char* tolerance_text;
  double grid_size;  // for the fixed-grid noders: fine enough to keep the zig-zags apart
  PreSnapExcess excess;  // the bound the run passes first
};

std::vector<Runaway> runaways() {
  std::vector<Segment> cluster = street_grid(500000, 4100000, 500, 10, 25, 0.5, 3);
  const std::vector<Segment> dense = random_in_box(50, 500123.4, 4100234.5, 0.01, 4, 1000);
  cluster.insert(cluster.end(), dense.begin(), dense.end());
  const PreSnapExcess crossings = PreSnapExcess::Crossings, pieces = PreSnapExcess::Pieces;
  return {
      // Too few pieces for the pre-snap's own bound: the noder's crossings
      // stop them.
      {"random segments in a tiny box", random_in_box(20, 0, 0, 1e-5, 1), 0.01, "0.01", 1e-10, crossings},
      {"lon/lat streets with a metre tolerance", street_grid(-73.9, 40.7, 0.02, 6, 1e-3, 2e-6, 2), 0.5, "0.5",
       1e-7, crossings},
      {"a 1 cm cluster inside a street grid", cluster, 0.1, "0.1", 1e-5, crossings},
      // A cluster of random segments whose pieces mostly share vertices or
      // pass each other without crossing: too few crossings, but the pairs
      // the noder would test stop them.
      {"a 1 cm cluster of random segments inside a street grid, 0.0005",
       streets_with_cluster(2000, 1000, 200, 0.01, 3), 5e-4, "0.0005", 1e-7, crossings},
      // The same with 300 segments: the pairs whose boxes meet in the
      // cluster's crowded cell stop them before the noder runs.
      {"a 1 cm cluster of 300 random segments inside a street grid, 0.0005",
       streets_with_cluster(2000, 1000, 300, 0.01, 3), 5e-4, "0.0005", 1e-7, crossings},
      // Pieces far beyond the pre-snap's bound: it stops them itself.
      {"lon/lat street grid, 0.1 degrees", street_grid(-73.9, 40.7, 0.06, 20, 1e-3, 2e-6, 1), 0.1, "0.1", 1e-7,
       pieces},
      {"lon/lat GPS tracks, 0.1 degrees", random_polylines(20, 200, -74.0, 40.7, 0.001, 1e-4, 0.3, 2), 0.1, "0.1",
       1e-9, pieces},
      {"random walks of unit steps, 20", random_polylines(6, 300, 0, 0, 20, 1, 3.0, 4), 20, "20", 1e-6, pieces},
      {"random chords of the unit square, 1", random_in_box(200, 0, 0, 1, 5), 1, "1", 1e-9, pieces},
      // Few pieces, but every split search reads a band across all the
      // data: the steps of the searches stop them, whatever the tolerance's
      // magnitude.
      {"short segments scattered over the unit square, 1", tiny_segments(30000, 1e-6, 9), 1, "1", 1e-9, pieces},
      {"the same, 1e300", tiny_segments(30000, 1e-6, 9), 1e300, "1e+300", 1e-9, pieces},
  };
}

// The noder rows of the dispatch, each with the pre-snap on.
struct NoderRow {
  const char* name;
  void (*apply)(PolygonizerOptions&, double grid_size);
};

const NoderRow kNoderRows[] = {
    {"floating", [](PolygonizerOptions&, double) {}},
    {"fixed grid", [](PolygonizerOptions& o, double g) { o.precision_model = PrecisionModel::fixed_grid(g); }},
    {"GeosCompat",
     [](PolygonizerOptions& o, double g) {
       o.precision_model = PrecisionModel::fixed_grid(g);
       o.snap_strategy = SnapStrategy::GeosCompat;
     }},
    {"Advanced", [](PolygonizerOptions& o, double) { o.noding.backend = NodingBackend::Advanced; }},
    {"certified",
     [](PolygonizerOptions& o, double g) {
       o.precision_model = PrecisionModel::fixed_grid(g);
       o.noding.guarantee = NodingGuarantee::CertifiedFixedPrecision;
     }},
};

// Reads the decimal number at `pos` of `text` and moves past it; 0 when there
// is none.
std::uint64_t read_count(const std::string& text, std::size_t& pos) {
  const std::size_t end = text.find_first_not_of("0123456789", pos);
  if (end == pos || end == std::string::npos) return 0;
  const std::uint64_t value = std::stoull(text.substr(pos, end - pos));
  pos = end;
  return value;
}

// Reads `text` as the literal pieces of `form` with a number between each
// two; false (with a failure) when it does not match.
bool read_form(const std::string& text, const std::vector<std::string>& form, std::vector<std::uint64_t>& numbers) {
  std::size_t pos = 0;
  for (std::size_t k = 0; k < form.size(); ++k) {
    if (text.compare(pos, form[k].size(), form[k]) != 0) {
      ADD_FAILURE() << "expected \"" << form[k] << "\" at " << pos << " of: " << text;
      return false;
    }
    pos += form[k].size();
    if (k + 1 < form.size()) numbers.push_back(read_count(text, pos));
  }
  EXPECT_EQ(pos, text.size()) << text;
  return true;
}

// Checks a runaway error: its kind, its text, and that the bounds it names
// are the bounds of its kind for the segment counts it names. Returns in
// `named_segments` the segment count of the pre-snap's own noding.
void expect_runaway_error(const PolygonizeError& error, const std::string& tolerance_text, PreSnapExcess excess,
                          std::uint64_t* named_segments = nullptr) {
  EXPECT_EQ(error.kind, ErrorKind::TopologyFailure);
  const std::string text = error_to_string(error);
  const std::string head =
      "Topology failure: pre_snap_tolerance " + tolerance_text + " is too large for this line work: ";
  const std::string tail = "; use a tolerance well below the spacing of the line work's vertices";
  std::vector<std::uint64_t> n;
  if (excess == PreSnapExcess::Crossings) {
    if (!read_form(text,
                   {head + "the ", " pre-snapped segments cross each other more than ", " times or need more than ",
                    " pair tests (", " segments once noded before the pre-snap)" + tail},
                   n)) {
      return;
    }
    EXPECT_GT(n[0], 0u);
    EXPECT_GT(n[3], 0u);
    EXPECT_EQ(n[1], pre_snap_crossing_limit(n[0]));
    EXPECT_EQ(n[2], pre_snap_pair_limit(n[3]));
    if (named_segments != nullptr) *named_segments = n[3];
  } else {
    if (!read_form(text,
                   {head + "the pre-snap splits it into more than ", " pieces or takes more than ", " search steps (",
                    " segments once noded)" + tail},
                   n)) {
      return;
    }
    EXPECT_GT(n[2], 0u);
    EXPECT_EQ(n[0], pre_snap_piece_limit(n[2]));
    EXPECT_EQ(n[1], pre_snap_search_limit(n[2]));
    if (named_segments != nullptr) *named_segments = n[2];
  }
}

TEST(PreSnapPipeline, RunawayFailsWithTheToleranceInTheError) {
  for (const Runaway& r : runaways()) {
    for (const NoderRow& row : kNoderRows) {
      for (bool diagnostics : {false, true}) {
        SCOPED_TRACE(std::string(r.name) + ", " + row.name + (diagnostics ? ", with report" : ""));
        PolygonizerOptions o = noding(r.tolerance, diagnostics);
        row.apply(o, r.grid_size);
        const auto result = polygonize_segments(r.input, o);
        ASSERT_FALSE(result);
        expect_runaway_error(result.error(), r.tolerance_text, r.excess);
      }
    }
  }
}

TEST(PreSnapPipeline, PreSnapStopsItsOwnRunawayAtItsBound) {
  // The pre-snap itself fails, naming the segment count of its own noding
  // of the input, before any noder runs.
  for (const Runaway& r : runaways()) {
    if (r.excess != PreSnapExcess::Pieces) continue;
    SCOPED_TRACE(r.name);
    const auto snapped = pre_snap_segments(r.input, r.tolerance, ZPolicy::InterpolateAlongEdge);
    ASSERT_FALSE(snapped);
    std::uint64_t named = 0;
    expect_runaway_error(snapped.error(), r.tolerance_text, r.excess, &named);
    const std::size_t noded = node_iteratively(NoderConfig{}, r.input, nullptr, nullptr).value().size();
    EXPECT_EQ(named, noded);
    if (noded != r.input.size()) {
      EXPECT_GT(named, r.input.size()) << "the bound follows the noded segments";
    }
  }
}

TEST(PreSnapPipeline, RunawayErrorDoesNotDependOnThreadCount) {
  for (const Runaway& r : runaways()) {
    SCOPED_TRACE(r.name);
    std::string first;
    for (int threads : {1, 8}) {
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads));
      auto result = polygonize_segments(r.input, noding(r.tolerance, false));
      ASSERT_FALSE(result);
      if (first.empty()) first = error_to_string(result.error());
      EXPECT_EQ(error_to_string(result.error()), first);
    }
  }
}

TEST(PreSnapPipeline, OrdinaryLineWorkNearTheBoundKeepsItsResult) {
  // The largest counts of new crossings that ordinary line work reaches, line
  // work whose tolerance is close to its vertex spacing, and lines snapped
  // into bundles of slivers: all succeed, with the polygons they gave before
  // the checks existed.
  struct Case {
    const char* name;
    std::vector<Segment> input;
    double tolerance;
    std::size_t polygons, dangles;
  };
  const std::vector<Case> cases = {
      // Sliver-heavy output, 0.27 new crossings per segment.
      {"parcels, tolerance above the digitising gap", doubly_digitised_parcels(12, 25, 0.02, 5), 0.1, 1215, 0},
      {"parcels, tolerance below the digitising gap", doubly_digitised_parcels(12, 25, 0.02, 5), 0.005, 579, 0},
      // 93,302 new crossings against a bound of 96,124: 0.97 of it.
      {"random segments, tolerance near their vertex spacing", random_in_box(150, 0, 0, 1, 6), 0.025, 67062, 53},
      // Slivers between lines snapped together: 7.5 pieces per noded segment.
      {"contour bundle, tolerance four times the line spacing", contour_bundle(20, 60, 1, 3), 4, 10284, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = polygonize_segments(c.input, noding(c.tolerance, false));
    ASSERT_TRUE(result) << error_to_string(result.error());
    EXPECT_EQ(result->polygons.size(), c.polygons);
    EXPECT_EQ(result->dangles.size(), c.dangles);
  }
}

TEST(PreSnapPipeline, OnlyCrossingsAfterThePreSnapCount) {
  // 300 long random segments cross each other about 10,000 times, far more
  // than the bound for their count. Without a pre-snap no bound applies, and
  // with a small tolerance the crossings of the input are split points of
  // the pre-snap already, so the noder after it finds next to none.
  const std::vector<Segment> input = random_in_box(300, 0, 0, 1, 7);
  for (double tolerance : {0.0, 1e-9}) {
    SCOPED_TRACE(tolerance);
    auto result = polygonize_segments(input, noding(tolerance, true));
    ASSERT_TRUE(result) << error_to_string(result.error());
    EXPECT_GT(result->polygons.size(), 4 * input.size() + 1000);
  }
}

// Line work, a tolerance, and whether a quick check of the pre-snap's work
// must find the bound passed.
struct CheckCase {
  const char* name;
  std::vector<Segment> input;
  double tolerance;
  const char* tolerance_text;
  bool exceeds;
};

// Right after the pre-snap, the pairs whose boxes meet in the crowded cells
// of a grid over its pieces count against the noder's pair bound: a cluster
// whose zig-zags pass it fails there, before its pieces are sorted and
// searched, at any thread count. A cluster under it is left to the noder,
// and ordinary line work has no crowded cells.
TEST(PreSnapPipeline, CrowdedCellsAfterThePreSnapCountAgainstThePairBound) {
  const CheckCase cases[] = {
      {"300 segments in 1 cm", streets_with_cluster(2000, 1000, 300, 0.01, 3), 5e-4, "0.0005", true},
      {"200 segments in 1 cm", streets_with_cluster(2000, 1000, 200, 0.01, 3), 7e-4, "0.0007", true},
      {"200 segments in 1 cm", streets_with_cluster(2000, 1000, 200, 0.01, 3), 5e-4, "0.0005", false},
      {"contour bundle, four times the line spacing", contour_bundle(20, 60, 1, 3), 4, "4", false},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.tolerance_text);
    SCOPED_TRACE(c.name);
    std::size_t noded = 0;
    const auto snapped = pre_snap_segments(c.input, c.tolerance, ZPolicy::InterpolateAlongEdge, &noded);
    ASSERT_TRUE(snapped);
    for (int threads : {1, 8}) {
      SCOPED_TRACE(threads);
      tbb::global_control control(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads));
      CrossingBudget probe(CrossingBudget::kUnlimited, PolygonizeError::topology_failure("pairs"),
                           pre_snap_pair_limit(noded));
      EXPECT_EQ(dense_cell_pairs_exceed(snapped->first, probe), c.exceeds);
    }
    if (c.exceeds) {
      const auto result = polygonize_segments(c.input, noding(c.tolerance, false));
      ASSERT_FALSE(result);
      expect_runaway_error(result.error(), c.tolerance_text, PreSnapExcess::Crossings);
    }
  }
}

// On long inputs a sample of the pre-snap's searches refuses at once a
// tolerance under which every split search reads across the data (more
// than eight times the step bound in all), while ordinary line work and
// sliver bundles stay far below that (under a third of the bound itself).
// Shorter inputs are left to the bound.
TEST(PreSnapPipeline, SampledSearchesCatchTolerancesThatSpanTheData) {
  const std::vector<Segment> tiny = tiny_segments(300000, 1e-6, 9);
  const CheckCase cases[] = {
      {"short segments scattered over the unit square", tiny, 1.0, "1", true},
      {"the same", tiny, 1e-3, "0.001", false},
      {"contour bundle, four times the line spacing", contour_bundle(70, 2000, 1, 3), 4.0, "4", false},
      {"too short to sample", tiny_segments(100000, 1e-6, 9), 1.0, "1", false},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Segment> noded = node_iteratively(NoderConfig{}, c.input, nullptr, nullptr).value();
    const std::vector<Coord3> vertices = build_snap_vertex_set(noded);
    const SnapVertexTree tree(vertices);
    const std::uint64_t limit = pre_snap_search_limit(noded.size());
    for (int threads : {1, 8}) {
      SCOPED_TRACE(threads);
      tbb::global_control control(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads));
      EXPECT_EQ(sampled_searches_exceed(c.input, vertices, tree, c.tolerance, limit), c.exceeds);
    }
  }
  // The call fails with the runaway error of the pre-snap's bounds.
  const auto snapped = pre_snap_segments(tiny, 1.0, ZPolicy::InterpolateAlongEdge);
  ASSERT_FALSE(snapped);
  expect_runaway_error(snapped.error(), "1", PreSnapExcess::Pieces);
}

}  // namespace
}  // namespace facetloom
