// The iterated noder: rounds, the stop rule, per-round entries, statistics,
// the strategy choice, rounding before and during the rounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "errors/error.h"
#include "noding/noders.h"
#include "noding/segment_kernel.h"
#include "noding_oracle.h"
#include "segment_fixtures.h"

namespace facetloom {
namespace {

struct Entry {
  std::uint64_t index, found, added;
};

std::string describe(const std::vector<NodingIteration>& it) {
  std::ostringstream s;
  for (const auto& e : it) s << '{' << e.iteration_index << ',' << e.intersections_found << ',' << e.nodes_added << '}';
  return s.str();
}

TEST(NodeIteratively, RoundsAndEntriesUnderEveryForcedStrategy) {
  NoderConfig grid1;
  grid1.grid_size = 1.0;
  struct Case {
    const char* name;
    NoderConfig cfg;
    std::vector<Segment> input;
    std::vector<Entry> entries;
    std::size_t count;
  } cases[] = {
      {"empty", {}, {}, {{0, 0, 0}}, 0},
      {"X", {}, {seg(0, 0, 2, 2), seg(0, 2, 2, 0)}, {{0, 2, 2}, {1, 0, 0}}, 4},
      {"three pairwise crossings", {},
       {seg(0, 1, 10, 1), seg(1, 0, 6, 10), seg(9, 0, 4, 10)}, {{0, 6, 6}, {1, 0, 0}}, 9},
      {"T-junction", {}, {seg(0, 0, 4, 0), seg(1, 0, 1, 3)}, {{0, 1, 1}, {1, 0, 0}}, 3},
      {"overlap on two lines", {}, {seg(0, 0, 4, 0, 1), seg(1, 0, 2, 0, 2)}, {{0, 2, 2}, {1, 0, 0}}, 4},
      {"overlap on one line", {}, {seg(0, 0, 4, 0, 1), seg(1, 0, 2, 0, 1)}, {{0, 2, 1}, {1, 0, 0}}, 3},
      {"rounds to one point", grid1, {seg(0.2, 0.2, 0.4, 0.3)}, {{0, 0, 0}}, 0},
      {"non-finite dropped", {}, {seg(0, 0, 1e308 * 10, 1), seg(0, 0, 0, 0)}, {{0, 0, 0}}, 0},
      {"nothing to split", {}, {seg(0, 0, 1, 0), seg(1, 0, 1, 1), seg(5, 5, 6, 6)}, {{0, 0, 0}}, 3},
  };
  for (CandidateStrategy strategy :
       {CandidateStrategy::Auto, CandidateStrategy::BruteForce, CandidateStrategy::GridSearch}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " strategy " + std::to_string(static_cast<int>(strategy)));
      NoderConfig cfg = c.cfg;
      cfg.strategy = strategy;
      std::vector<NodingIteration> it;
      const auto out = node_iteratively(cfg, c.input, &it, nullptr).value();
      EXPECT_EQ(out.size(), c.count);
      ASSERT_EQ(it.size(), c.entries.size()) << describe(it);
      for (std::size_t k = 0; k < it.size(); ++k) {
        EXPECT_EQ(it[k].iteration_index, c.entries[k].index) << describe(it);
        EXPECT_EQ(it[k].intersections_found, c.entries[k].found) << describe(it);
        EXPECT_EQ(it[k].nodes_added, c.entries[k].added) << describe(it);
      }
    }
  }
}

TEST(NodeIteratively, RoundLimitAppendsNoEntry) {
  const std::vector<Segment> three = {seg(0, 1, 10, 1), seg(1, 0, 6, 10), seg(9, 0, 4, 10)};
  NoderConfig cfg;
  cfg.max_rounds = 1;
  std::vector<NodingIteration> it;
  EXPECT_EQ(node_iteratively(cfg, three, &it, nullptr).value().size(), 9u);
  EXPECT_EQ(describe(it), "{0,6,6}");

  cfg.max_rounds = 0;
  it.clear();
  const auto prepared =
      node_iteratively(cfg, {seg(2, 2, 0, 0), seg(0, 2, 2, 0), seg(3, 3, 3, 3)}, &it, nullptr).value();
  EXPECT_TRUE(it.empty());
  ASSERT_EQ(prepared.size(), 2u);  // normalised, zero length dropped, not split
  EXPECT_EQ(prepared[0].x0, 0.0);
  EXPECT_EQ(prepared[0].y0, 0.0);
}

TEST(NodeIteratively, RoundLimitWithCrossingsLeftFailsWithTheValidationError) {
  // Lines through nearly one point: every round's pieces cross again near
  // it, so two rounds cannot finish the noding.
  const std::vector<Segment> star = lines_through_nearly_one_point(40, 5);
  NoderConfig cfg;
  cfg.max_rounds = 2;
  std::vector<NodingIteration> it;
  const auto out = node_iteratively(cfg, star, &it, nullptr);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().kind, ErrorKind::NodingValidationFailure);
  const std::string& reason = out.error().text;
  EXPECT_NE(reason.find("is not an endpoint of both segments"), std::string::npos) << reason;
  EXPECT_NE(reason.find("after 2 rounds"), std::string::npos) << reason;
  EXPECT_NE(reason.find("fixed precision grid"), std::string::npos) << reason;
  // Both rounds keep their entries; running out adds none.
  ASSERT_EQ(it.size(), 2u);
  EXPECT_GT(it[1].intersections_found, 0u);
}

TEST(NodeIteratively, SplitsAtExactPiecesWithInterpolatedZ) {
  NoderConfig cfg;
  std::vector<Segment> in = {Segment{0, 0, 0, 4, 0, 8, 1}, seg(1, -1, 1, 1, 2)};
  const auto out = node_iteratively(cfg, in, nullptr, nullptr).value();
  ASSERT_EQ(out.size(), 4u);
  // Sorted canonically: (0,0)-(1,0), (1,-1)-(1,0), (1,0)-(1,1), (1,0)-(4,0).
  EXPECT_EQ(out[0].x1, 1.0);
  EXPECT_EQ(out[0].z1, 2.0);
  EXPECT_EQ(out[0].line_id, 1u);
  EXPECT_EQ(out[1].y0, -1.0);
  EXPECT_EQ(out[3].z0, 2.0);
  EXPECT_EQ(out[3].z1, 8.0);
}

TEST(NodeIteratively, GridRoundingOfEndpointsAndCrossings) {
  // The crossing (1.5, 1.5) rounds to (2, 2), off the second segment's line:
  // both segments are split there, by both rules. Endpoints are rounded
  // first: 2.9999 becomes 3.
  for (SnapStrategy rule : {SnapStrategy::Grid, SnapStrategy::GeosCompat}) {
    NoderConfig cfg;
    cfg.grid_size = 1.0;
    cfg.rounding = rule;
    std::vector<NodingIteration> it;
    const auto out = node_iteratively(cfg, {seg(0, 0, 3, 3), seg(0, 3, 2.9999, 0)}, &it, nullptr).value();
    ASSERT_EQ(out.size(), 4u);
    for (const Segment& s : out) {
      const bool touches = (s.x0 == 2 && s.y0 == 2) || (s.x1 == 2 && s.y1 == 2);
      EXPECT_TRUE(touches) << s.x0 << "," << s.y0 << " " << s.x1 << "," << s.y1;
      EXPECT_NE(s.x1, 2.9999);
    }
  }
  // The rules differ at 0.49999999999999994.
  NoderConfig grid;
  grid.grid_size = 1.0;
  NoderConfig geos = grid;
  geos.rounding = SnapStrategy::GeosCompat;
  const std::vector<Segment> in = {seg(0.49999999999999994, 0, 0.49999999999999994, 5)};
  EXPECT_TRUE(node_iteratively(grid, in, nullptr, nullptr).value()[0].x0 == 0.0);
  EXPECT_TRUE(node_iteratively(geos, in, nullptr, nullptr).value()[0].x0 == 1.0);
}

TEST(NodeIteratively, HugeSegmentsSplitInOrderWithFiniteZ) {
  // Squared lengths overflow here; the pieces must still run in order along
  // each segment and carry interpolated z.
  NoderConfig cfg;
  const std::vector<Segment> in = {Segment{-1e308, -1e308, 0, 1e308, 1e308, 10, 1},
                                   Segment{-1e308, 1e308, 0, 1e308, -1e308, 10, 2}};
  const auto out = node_iteratively(cfg, in, nullptr, nullptr).value();
  ASSERT_EQ(out.size(), 4u);
  for (const Segment& s : out) {
    EXPECT_TRUE(std::isfinite(s.z0) && std::isfinite(s.z1));
    const bool at_centre = (s.x0 == 0 && s.y0 == 0) || (s.x1 == 0 && s.y1 == 0);
    EXPECT_TRUE(at_centre) << s.x0 << "," << s.y0 << " " << s.x1 << "," << s.y1;
  }
  EXPECT_FALSE(validate_noding(out).has_value());
}

TEST(NodeIteratively, StopsAfterTheRoundLimitWhileStillFindingSplits) {
  // Shallow lines on a coarse grid: every rounded crossing bends a segment
  // into new crossings, so the rounds keep finding 3 or more split points.
  const double lines[][4] = {
      {6.2651382986396804, 0.96136235767814182, 121.54889425906931, 1.9476183533024938},
      {9.0629330087414388, 3.5596856741584988, 117.51185454555765, 3.4887884705095269},
      {4.3239533499318012, 2.1931000650146593, 126.07163186180689, 1.0963965427703777},
      {2.7163166506011835, 0.96109702482120696, 123.3928611283298, 0.43527210501601471},
      {9.9244114601716937, 2.5437260094817549, 124.14488010817684, 3.3338052635550595},
      {7.0420565720034745, 0.44048927506941815, 120.4737140310403, 1.4286327371111029},
      {7.782982207958729, 3.3244841361003008, 118.98925712772802, 2.5604919604421825},
      {5.9674546284006924, 0.81364734177030551, 127.06035052176114, 3.6291856186290614},
      {11.081873309360445, 3.4738064108448232, 129.26853338154865, 3.3208892355140778},
      {3.2433759302728378, 2.3614532770804377, 120.97275174090252, 0.16408030498777373},
      {2.2387451475921778, 2.3477031658141656, 117.86721659793601, 2.7265336624049081},
      {4.2162450807900695, 1.4941761852407502, 119.08191544081234, 1.3651971899581485},
      {11.909853231512457, 2.8361861482847632, 119.01442017151817, 0.092734906704033601},
      {10.650464368047189, 0.66011081377350067, 120.04941523765916, 1.6337760726569219},
      {9.1863130718365298, 2.9965107778210096, 129.70351959127544, 0.023882092672654665},
      {2.5153652535026301, 1.6104795856347369, 118.53882116162916, 2.6553980076976846},
      {3.3853488560156237, 3.3589254734436884, 129.9429508626859, 1.4370034490935051},
      {4.366743196578045, 3.6717558237353161, 127.62571931929382, 0.15608019695130787},
      {10.98050685069674, 3.4107465527883978, 126.49610661772003, 3.8222470916382396},
      {2.1844364696027658, 0.94819617554793489, 123.71839185404927, 1.8728626912542239},
      {11.43260811679378, 1.6185555236572549, 117.92872916784621, 3.5343872670679142},
  };
  std::vector<Segment> in;
  for (const auto& l : lines) in.push_back(seg(l[0], l[1], l[2], l[3], static_cast<std::uint32_t>(in.size())));
  NoderConfig cfg;
  cfg.grid_size = 0.5;
  std::vector<NodingIteration> it;
  node_iteratively(cfg, in, &it, nullptr);
  ASSERT_EQ(it.size(), 10u) << describe(it);
  EXPECT_EQ(it[9].iteration_index, 9u);
  EXPECT_GE(it[9].intersections_found, 3u) << describe(it);

  // Without the limit the same input goes on past round 9.
  cfg.max_rounds = 20;
  it.clear();
  node_iteratively(cfg, in, &it, nullptr);
  EXPECT_GT(it.size(), 10u) << describe(it);
}

TEST(NodeIteratively, CrossingPairsOfMixedMagnitudesAreFullyNoded) {
  // Segment a lies at an offset from the origin (or at it) and has a length
  // of subnormal, tiny (about 1e-160), ordinary or huge (up to about 1e300)
  // magnitude. Segment b crosses it at a fraction of its length down to a
  // few times the spacing of doubles at a's start, so the crossing often
  // lies extremely close to one end of a (its start or, once a is oriented,
  // its end). b reaches a little or far past that end, or has a magnitude of
  // its own. Every noding must finish and be complete.
  std::mt19937_64 rng(29);
  std::uniform_real_distribution<double> unit(0.0, 1.0), angle(0.0, 6.283185307179586);
  const int bands[][2] = {{-1074, -1023}, {-560, -500}, {-20, 20}, {300, 1000}};  // binary exponents
  auto magnitude = [&] {
    const auto& band = bands[rng() % 4];
    const int e = band[0] + static_cast<int>(rng() % static_cast<std::uint64_t>(band[1] - band[0] + 1));
    return std::ldexp(1.0 + unit(rng), e);
  };
  int trials = 0, split_both = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    const double offset = rng() % 3 == 0 ? 0.0 : magnitude();
    double length = magnitude();
    while (length < offset * 0x1p-40) length = magnitude();  // a keeps two distinct ends
    const double oa = angle(rng), da = angle(rng), db = angle(rng);
    const double x0 = offset * std::cos(oa), y0 = offset * std::sin(oa);
    const double x1 = x0 + length * std::cos(da), y1 = y0 + length * std::sin(da);
    // The crossing lies at a fraction f of a, from a half down to an eighth
    // of the spacing of doubles at a's start (the smallest subnormal at 0).
    const double start_spacing = std::max({std::fabs(x0) * 0x1p-52, std::fabs(y0) * 0x1p-52, 0x1p-1074});
    const int depth = std::ilogb(length) - std::ilogb(start_spacing) + 3;
    const double f = std::ldexp(1.0 + unit(rng), -1 - static_cast<int>(rng() % static_cast<std::uint64_t>(depth)));
    const double cx = x0 + f * (x1 - x0), cy = y0 + f * (y1 - y0);
    // Either way b is long enough not to collapse onto the crossing.
    const double spacing = std::max({std::fabs(cx) * 0x1p-40, std::fabs(cy) * 0x1p-40, 0x1p-1040});
    double half = std::ldexp(std::max(std::hypot(cx - x0, cy - y0), spacing), 1 + static_cast<int>(rng() % 64));
    if (rng() % 4 == 0) {
      do half = magnitude(); while (half < spacing);
    }
    const Segment a = seg(x0, y0, x1, y1, 1);
    const Segment b = seg(cx - half * std::cos(db), cy - half * std::sin(db), cx + half * std::cos(db),
                          cy + half * std::sin(db), 2);
    const double all[] = {a.x0, a.y0, a.x1, a.y1, b.x0, b.y0, b.x1, b.y1};
    if (!std::all_of(std::begin(all), std::end(all), [](double v) { return std::isfinite(v); })) continue;
    ++trials;
    SCOPED_TRACE(trial);
    const auto out = node_iteratively(NoderConfig{}, {a, b}, nullptr, nullptr);
    if (!out.has_value()) {
      ADD_FAILURE() << out.error().text;
      continue;
    }
    EXPECT_EQ(noding_violation(out.value()), "");
    split_both += out.value().size() == 4 ? 1 : 0;
  }
  // Most draws are finite, and most of those cross inside both segments.
  EXPECT_GT(trials, 2000);
  EXPECT_GT(split_both, trials / 2);
}

TEST(NodeIteratively, SplitPointsOutOfTheirXOrderAlongASteepFallingSegment) {
  // Segment a falls from y = 1 to y = 0 over two ulps of x, so the points
  // where 40 horizontal lines cross it share three x values, and within each
  // x their y order runs against a. With more vertices than the insertion
  // sort takes, the stable sort must still put them in order along a.
  const double x0 = 1.0, x1 = std::nextafter(std::nextafter(1.0, 2.0), 2.0);
  std::vector<Segment> in = {seg(x0, 1, x1, 0, 1)};
  for (std::uint32_t k = 1; k <= 40; ++k) in.push_back(seg(0, k / 41.0, 2, k / 41.0, k + 1));
  const auto out = node_iteratively(NoderConfig{}, in, nullptr, nullptr);
  ASSERT_TRUE(out.has_value()) << out.error().text;
  EXPECT_EQ(noding_violation(out.value()), "");
  std::size_t pieces_of_a = 0;
  for (const Segment& s : out.value()) pieces_of_a += s.line_id == 1 ? 1 : 0;
  EXPECT_EQ(pieces_of_a, 41u);
  EXPECT_EQ(out.value().size(), 41u + 80u);
}

TEST(NodeIteratively, BruteForceStatistics) {
  NodingWorkStats stats;
  std::vector<NodingIteration> it;
  NoderConfig cfg;
  // Two of the three boxes overlap; one is far away.
  node_iteratively(cfg, {seg(0, 0, 2, 2), seg(0, 2, 2, 0), seg(10, 10, 11, 11)}, &it, &stats);
  // Round 0: 3 pairs, 1 overlap; round 1 (after the X split, 5 segments):
  // 10 pairs, of which the 6 among the X's pieces overlap, and no split.
  EXPECT_EQ(describe(it), "{0,2,2}{1,0,0}");
  EXPECT_EQ(stats.candidate_pairs, 3u + 10u);
  EXPECT_EQ(stats.exact_intersection_calls, 1u + 6u);
  EXPECT_EQ(stats.aabb_rejections, 2u + 4u);
  EXPECT_EQ(stats.split_events, 2u);
  EXPECT_EQ(stats.grid_cells, 0u);

  NodingWorkStats three;
  node_iteratively(cfg, {seg(0, 1, 10, 1), seg(1, 0, 6, 10), seg(9, 0, 4, 10)}, nullptr, &three);
  EXPECT_EQ(three.candidate_pairs, 3u + 36u);  // rounds over 3, then 9 segments
  EXPECT_EQ(three.exact_intersection_calls + three.aabb_rejections, three.candidate_pairs);
  EXPECT_EQ(three.split_events, 6u);
}

// n segments that all cross each other (their order at y = 1000 reverses
// the order at y = 0, with uneven spacing so that crossings are distinct),
// or n short disjoint segments.
std::vector<Segment> fan(std::size_t n) {
  std::vector<Segment> v;
  const double dn = static_cast<double>(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double r = dn - static_cast<double>(i);
    v.push_back(seg(static_cast<double>(i), 0, r * r / dn + 0.25, 1000.0, static_cast<std::uint32_t>(i)));
  }
  return v;
}

// n disjoint short segments, except at the 16 positions that the sampled
// verdict looks at: the first `fan_count` of those cross each other pairwise,
// and the next 2 * x_pairs form separate crossing pairs. So the sample sees
// fan_count * (fan_count - 1) / 2 + x_pairs flagged pairs, while the whole
// input has only those crossings.
std::vector<Segment> sampled(std::size_t n, std::size_t fan_count, std::size_t x_pairs) {
  std::vector<std::size_t> pos(16);
  for (std::size_t p = 0; p < 16; ++p) pos[p] = (n - 1) * p / 15;
  std::vector<Segment> v;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = 10.0 * static_cast<double>(i);
    v.push_back(seg(x, -2, x + 1, -1, static_cast<std::uint32_t>(i)));
  }
  const double span = 10.0 * static_cast<double>(n);
  for (std::size_t k = 0; k < fan_count; ++k) {
    const double r = static_cast<double>(fan_count - k);
    v[pos[k]] = seg(10.0 * static_cast<double>(pos[k]), 0, span * (1.0 + r * r / 256.0) + 0.25, 1000);
  }
  for (std::size_t x = 0; x < x_pairs; ++x) {
    const std::size_t a = pos[fan_count + 2 * x], b = pos[fan_count + 2 * x + 1];
    const double y = -15.0 - 20.0 * static_cast<double>(x);
    const double bx = 10.0 * static_cast<double>(b) - 5.0;
    v[a] = seg(10.0 * static_cast<double>(a), y, bx + 10.0, y);
    v[b] = seg(bx, y - 5.0, bx, y + 5.0);
  }
  return v;
}

std::vector<Segment> scattered(std::size_t n) {
  std::vector<Segment> v;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(i % 40) * 3, y = static_cast<double>(i / 40) * 3;
    v.push_back(seg(x, y, x + 1, y + 1, static_cast<std::uint32_t>(i)));
  }
  return v;
}

TEST(NodeIteratively, AutoStrategyThresholdsAndSampledVerdict) {
  struct Case {
    const char* name;
    std::vector<Segment> input;
    bool grid;
  } cases[] = {
      {"255 dense: brute force by count", fan(255), false},
      {"256, 120 flagged: brute force", sampled(256, 16, 0), false},
      {"1024, 120 flagged: brute force", sampled(1024, 16, 0), false},
      {"1025: grid by count", sampled(1025, 16, 0), true},
      {"300, 29 flagged: grid", sampled(300, 8, 1), true},
      {"300, 30 flagged: brute force", sampled(300, 8, 2), false},
      {"256 sparse: sample keeps grid", scattered(256), true},
      {"255 sparse: brute force by count", scattered(255), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NoderConfig cfg;
    cfg.max_rounds = 1;
    NodingWorkStats stats;
    node_iteratively(cfg, c.input, nullptr, &stats);
    EXPECT_EQ(stats.grid_cells > 0, c.grid);
    if (!c.grid) {
      const std::uint64_t n = c.input.size();
      EXPECT_EQ(stats.candidate_pairs, n * (n - 1) / 2);
    }
  }
}

TEST(NodeIteratively, DenseFanIsFullyNodedByEveryStrategy) {
  // 60 mutually crossing segments: 1770 crossings. The result must hold no
  // crossing left over once the rounds end, and all strategies agree.
  const auto in = fan(60);
  std::vector<std::vector<Segment>> results;
  for (CandidateStrategy s :
       {CandidateStrategy::Auto, CandidateStrategy::BruteForce, CandidateStrategy::GridSearch}) {
    NoderConfig cfg;
    cfg.strategy = s;
    std::vector<NodingIteration> it;
    results.push_back(node_iteratively(cfg, in, &it, nullptr).value());
    ASSERT_FALSE(it.empty());
    EXPECT_EQ(it[0].intersections_found, 2u * 1770u);
  }
  for (std::size_t k = 1; k < results.size(); ++k) {
    ASSERT_EQ(results[k].size(), results[0].size());
    for (std::size_t i = 0; i < results[0].size(); ++i) {
      EXPECT_EQ(results[k][i].x0, results[0][i].x0);
      EXPECT_EQ(results[k][i].y1, results[0][i].y1);
    }
  }
}

}  // namespace
}  // namespace facetloom
