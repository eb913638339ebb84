// The pre-snap through polygonize_segments: near-misses closed before
// noding, the examined count in the report, and the runaway check on the
// crossings that the noder finds after it.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <tbb/global_control.h>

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

// Random segments in a square box.
std::vector<Segment> random_in_box(int n, double x0, double y0, double side, std::uint64_t seed,
                                   std::uint32_t first_id = 0) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.0, side);
  std::vector<Segment> v;
  for (int i = 0; i < n; ++i) {
    v.push_back(seg(x0 + u(rng), y0 + u(rng), x0 + u(rng), y0 + u(rng), first_id + static_cast<std::uint32_t>(i)));
  }
  return v;
}

// k streets each way across a square of side `extent`, as polylines with a
// vertex every `step`, each street slightly off its lattice line.
std::vector<Segment> street_grid(double x0, double y0, double extent, int k, double step, double jitter,
                                 std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-jitter, jitter);
  const int m = static_cast<int>(std::llround(extent / step));
  std::vector<Segment> v;
  for (int i = 0; i < k; ++i) {
    const double c = extent * (i + 0.5) / k;
    const double ch = y0 + c + u(rng), cv = x0 + c + u(rng);
    for (int j = 0; j < m; ++j) {
      v.push_back(seg(x0 + j * step, ch, x0 + (j + 1) * step, ch, static_cast<std::uint32_t>(2 * i + 1)));
      v.push_back(seg(cv, y0 + j * step, cv, y0 + (j + 1) * step, static_cast<std::uint32_t>(2 * i + 2)));
    }
  }
  return v;
}

// Parcels of side w, each digitised on its own with corner errors up to
// `gap`, so that every shared edge comes twice, a little apart.
std::vector<Segment> doubly_digitised_parcels(int n, double w, double gap, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-gap, gap);
  std::vector<Segment> v;
  std::uint32_t id = 1;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const double x = 500000 + i * w, y = 4100000 + j * w;
      const double cx[4] = {x, x + w, x + w, x}, cy[4] = {y, y, y + w, y + w};
      double px[4], py[4];
      for (int k = 0; k < 4; ++k) px[k] = cx[k] + u(rng), py[k] = cy[k] + u(rng);
      for (int k = 0; k < 4; ++k) v.push_back(seg(px[k], py[k], px[(k + 1) % 4], py[(k + 1) % 4], id));
      ++id;
    }
  }
  return v;
}

struct Runaway {
  const char* name;
  std::vector<Segment> input;
  double tolerance;
  const char* tolerance_text;
  double grid_size;  // for the fixed-grid noders: fine enough to keep the zig-zags apart
};

std::vector<Runaway> runaways() {
  std::vector<Segment> cluster = street_grid(500000, 4100000, 500, 10, 25, 0.5, 3);
  const std::vector<Segment> dense = random_in_box(50, 500123.4, 4100234.5, 0.01, 4, 1000);
  cluster.insert(cluster.end(), dense.begin(), dense.end());
  return {
      {"random segments in a tiny box", random_in_box(20, 0, 0, 1e-5, 1), 0.01, "0.01", 1e-10},
      {"lon/lat streets with a metre tolerance", street_grid(-73.9, 40.7, 0.02, 6, 1e-3, 2e-6, 2), 0.5, "0.5",
       1e-7},
      {"a 1 cm cluster inside a street grid", cluster, 0.1, "0.1", 1e-5},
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

// Checks the runaway error: its kind, its text, and that the bound it names is
// the bound for the segment count it names.
void expect_runaway_error(const Expected<PolygonizeResult>& result, const std::string& tolerance_text) {
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::TopologyFailure);
  const std::string text = error_to_string(result.error());
  const std::string head = "Topology failure: pre_snap_tolerance " + tolerance_text +
                           " is too large for this line work: the pre-snapped segments cross each other more than ";
  const std::string tail = " segments); use a tolerance well below the spacing of the line work's vertices";
  ASSERT_EQ(text.substr(0, head.size()), head) << text;
  std::size_t pos = head.size();
  const std::uint64_t limit = read_count(text, pos);
  ASSERT_EQ(text.substr(pos, 8), " times (") << text;
  pos += 8;
  const std::uint64_t segments = read_count(text, pos);
  EXPECT_EQ(text.substr(pos), tail) << text;
  EXPECT_GT(segments, 0u);
  EXPECT_EQ(limit, pre_snap_crossing_limit(segments));
}

TEST(PreSnapPipeline, RunawayFailsWithTheToleranceInTheError) {
  for (const Runaway& r : runaways()) {
    for (const NoderRow& row : kNoderRows) {
      for (bool diagnostics : {false, true}) {
        SCOPED_TRACE(std::string(r.name) + ", " + row.name + (diagnostics ? ", with report" : ""));
        PolygonizerOptions o = noding(r.tolerance, diagnostics);
        row.apply(o, r.grid_size);
        expect_runaway_error(polygonize_segments(r.input, o), r.tolerance_text);
      }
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
  // The largest counts of new crossings that ordinary line work reaches, and
  // line work whose tolerance is close to its vertex spacing: all succeed,
  // with the polygons they gave before the check existed.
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

}  // namespace
}  // namespace facetloom
