// Dense cells of the grid search: a small dense cluster in sparse line work,
// which no halving of the grid's cell size spreads out, gives the same split
// points as the search over every pair, at any thread count, and its
// counters follow what the search did.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <tbb/global_control.h>

#include "noding/grid_uniform.h"
#include "noding/noders.h"
#include "noding/segment_kernel.h"
#include "box_pair_oracle.h"
#include "segment_fixtures.h"
#include "split_point_checks.h"

namespace facetloom {
namespace {

// n segments from random points of the square [x, x + side]^2, each reaching
// at most `length` along each axis (both ends anywhere in the square when
// `length` is the side).
std::vector<Segment> cluster(std::size_t n, double x, double y, double side, double length, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.0, side), d(-length, length);
  std::vector<Segment> v;
  for (std::size_t i = 0; i < n; ++i) {
    const double x0 = x + u(rng), y0 = y + u(rng);
    const bool anywhere = length >= side;
    v.push_back(seg(x0, y0, anywhere ? x + u(rng) : x0 + d(rng), anywhere ? y + u(rng) : y0 + d(rng),
                    static_cast<std::uint32_t>(i % 97), u(rng), u(rng)));
  }
  return v;
}

// Streets of `blocks` x `blocks` blocks of 80 m from (512000, 4210000), one
// segment per block side.
std::vector<Segment> street_grid(int blocks) {
  const double x0 = 512000.0, y0 = 4210000.0, b = 80.0;
  std::vector<Segment> v;
  for (int i = 0; i <= blocks; ++i) {
    for (int j = 0; j < blocks; ++j) {
      v.push_back(seg(x0 + j * b, y0 + i * b, x0 + (j + 1) * b, y0 + i * b, 1000));
      v.push_back(seg(x0 + i * b, y0 + j * b, x0 + i * b, y0 + (j + 1) * b, 1001));
    }
  }
  return v;
}

std::vector<Segment> joined(std::vector<std::vector<Segment>> parts) {
  std::vector<Segment> v;
  for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
  normalize_segments(v);
  return v;
}

struct Case {
  const char* name;
  std::vector<Segment> segments;
  double grid_size;
};

std::vector<Case> clusters_in_sparse_work() {
  const std::vector<Segment> far = {seg(1000, 1000, 1001, 1000, 7)};
  const double sx = 512000.0 + 5 * 80.0, sy = 4210000.0 + 5 * 80.0;  // a street corner
  std::vector<Case> out;
  out.push_back({"far segment", joined({cluster(1200, 0, 0, 0.01, 4e-4, 1), far}), 0.0});
  out.push_back({"far segment, on a grid", joined({cluster(1200, 0, 0, 0.01, 4e-4, 1), far}), 1e-5});
  out.push_back({"street grid, cluster inside a block",
                 joined({street_grid(12), cluster(1200, sx + 40, sy + 40, 0.01, 4e-4, 3)}), 0.0});
  out.push_back({"street grid, streets through the cluster",
                 joined({street_grid(12), cluster(1200, sx - 0.005, sy - 0.005, 0.01, 4e-4, 4)}), 0.0});
  out.push_back({"tight frame with diagonals",
                 joined({cluster(1200, 0, 0, 0.01, 4e-4, 5),
                         {seg(-1e-3, -1e-3, 0.011, -1e-3), seg(0.011, -1e-3, 0.011, 0.011),
                          seg(0.011, 0.011, -1e-3, 0.011), seg(-1e-3, 0.011, -1e-3, -1e-3),
                          seg(-1e-3, -1e-3, 0.011, 0.011), seg(-1e-3, 0.011, 0.011, -1e-3)},
                         far}),
                 0.0});
  out.push_back({"wide frame", joined({cluster(1200, 500, 500, 0.01, 4e-4, 6),
                                       {seg(0, 0, 1000, 0), seg(1000, 0, 1000, 1000), seg(1000, 1000, 0, 1000),
                                        seg(0, 1000, 0, 0)}}),
                 0.0});
  out.push_back({"clusters of different densities",
                 joined({cluster(1200, 10, 10, 0.01, 4e-4, 7), cluster(700, 600, 200, 0.05, 3e-3, 8),
                         cluster(600, 300, 800, 0.5, 0.04, 9), cluster(200, 0, 0, 1000, 5, 10)}),
                 0.0});
  {
    // Axis-parallel pieces on a few shared lines: overlaps and T-junctions.
    std::mt19937_64 rng(11);
    std::uniform_int_distribution<int> at(0, 99), line(0, 9);
    std::vector<Segment> v;
    for (int k = 0; k < 1200; ++k) {
      const double a = at(rng) * 1e-4, b = a + (1 + at(rng) % 5) * 1e-4, c = line(rng) * 1e-3;
      v.push_back(k % 2 == 0 ? seg(a, c, b, c) : seg(c, a, c, b));
    }
    out.push_back({"collinear pieces on shared lines", joined({v, far}), 0.0});
  }
  return out;
}

// k parallel lines 1.4 km long at `degrees`, passing at distances from
// `near` to `far` on either side of (x, y).
std::vector<Segment> slanted(std::size_t k, double degrees, double x, double y, double near, double far) {
  return slanted_lines(k, degrees, x, y, near, far, 700.0, 5000);
}

// n short segments of length 5 scattered over [5, 995]^2.
std::vector<Segment> scattered(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(10.0, 990.0), a(0.0, 6.283185307179586);
  std::vector<Segment> v;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = u(rng), y = u(rng), t = a(rng);
    v.push_back(seg(x, y, x + 5 * std::cos(t), y + 5 * std::sin(t), static_cast<std::uint32_t>(7000 + i)));
  }
  return v;
}

struct ModeCase {
  const char* name;
  double grid_size;
  SnapStrategy rounding;
};

const ModeCase kModes[] = {{"floating", 0.0, SnapStrategy::Grid},
                           {"fixed grid", 1e-9, SnapStrategy::Grid},
                           {"fixed grid, compatible rounding", 1e-9, SnapStrategy::GeosCompat}};

// Dense clusters in scattered line work with long slanted lines near them
// (at several angles), through them, and more of them than sub-cells; and
// clusters nested at one corner.
std::vector<Case> long_lines_and_nested_corners() {
  const auto with_lines = [](std::vector<Segment> lines) {
    return joined({cluster(1200, 500, 500, 0.01, 4e-4, 40), scattered(300, 41), lines});
  };
  std::vector<Case> out;
  out.push_back({"long lines at 45 degrees near the cluster", with_lines(slanted(40, 45, 500.005, 500.005, 0.05, 0.4)), 0.0});
  out.push_back({"long lines at 10 degrees near the cluster", with_lines(slanted(40, 10, 500.005, 500.005, 0.05, 0.4)), 0.0});
  out.push_back({"long lines at 80 degrees near the cluster", with_lines(slanted(40, 80, 500.005, 500.005, 0.05, 0.4)), 0.0});
  out.push_back({"long lines at 45 degrees through the cluster", with_lines(slanted(40, 45, 500.005, 500.005, 0.0, 0.004)), 0.0});
  out.push_back({"long lines at 30 degrees through the cluster", with_lines(slanted(40, 30, 500.005, 500.005, 0.0, 0.004)), 0.0});
  out.push_back({"more long lines than sub-cells", with_lines(slanted(100, 60, 500.005, 500.005, 0.0, 0.3)), 0.0});
  {
    std::vector<Segment> v;
    std::uint64_t seed = 42;
    for (double side : {1000.0, 1.0, 1e-3}) v = joined({v, cluster(700, 0, 0, side, 0.01 * side, seed++)});
    out.push_back({"clusters nested at one corner", joined({v, scattered(300, 45)}), 0.0});
  }
  return out;
}

// The pairs a search over every pair of every ordinary cell compares: the
// candidates outside the dense cells.
std::uint64_t ordinary_cell_pairs(const UniformGrid& grid) {
  std::uint64_t pairs = 0;
  for (std::size_t c = 0; c + 1 < grid.cell_offsets.size(); ++c) {
    const std::uint64_t m = grid.cell_offsets[c + 1] - grid.cell_offsets[c];
    if (m <= kDenseCellEntries) pairs += m * (m - 1) / 2;
  }
  return pairs;
}

// True when some cell lists more than kDenseCellEntries segments and the
// nested grid splits its list.
bool has_split_dense_cell(const std::vector<Segment>& v) {
  const UniformGrid grid = build_uniform_grid(v);
  std::vector<Box> boxes;
  for (const Segment& s : v) boxes.push_back(segment_box(s));
  for (const DenseCell& d : dense_cells(grid, v, boxes)) {
    if (d.leaves.leaves.size() > 1) return true;
  }
  return false;
}

void expect_grid_matches_brute_force_at_1_and_8_threads(const std::vector<Segment>& v, const NoderConfig& config) {
  for (int threads : {1, 8}) {
    SCOPED_TRACE(threads);
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads));
    expect_grid_matches_brute_force(v, config);
  }
}

TEST(DenseCellSearch, ClustersInSparseLineWorkMatchEveryPair) {
  for (const Case& c : clusters_in_sparse_work()) {
    SCOPED_TRACE(c.name);
    NoderConfig config;
    config.grid_size = c.grid_size;
    EXPECT_TRUE(has_split_dense_cell(c.segments));
    const auto brute = sorted_unique(candidate_split_points(config, c.segments));
    EXPECT_GT(brute.size(), 100u);
    expect_grid_matches_brute_force_at_1_and_8_threads(c.segments, config);
  }
}

TEST(DenseCellSearch, LongLinesAndNestedCornersMatchEveryPair) {
  for (const Case& c : long_lines_and_nested_corners()) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(has_split_dense_cell(c.segments));
    for (const ModeCase& mode : kModes) {
      SCOPED_TRACE(mode.name);
      NoderConfig config;
      config.grid_size = mode.grid_size;
      config.rounding = mode.rounding;
      expect_grid_matches_brute_force_at_1_and_8_threads(c.segments, config);
    }
  }
}

// The work bound as counted: in a dense cell the candidates stay within 4
// times the meeting pairs plus 32 times the entries of its leaves, the same
// at any thread count, while every pair whose segments meet is passed on.
// (A long segment shown to pass clear of a cluster's box is not paired with
// its segments, so the candidates may be fewer than the meeting pairs.)
TEST(DenseCellSearch, CandidatesFollowTheMeetingPairs) {
  for (const Case& c : long_lines_and_nested_corners()) {
    SCOPED_TRACE(c.name);
    const UniformGrid grid = build_uniform_grid(c.segments);
    std::vector<Box> boxes;
    for (const Segment& s : c.segments) boxes.push_back(segment_box(s));
    ASSERT_TRUE(grid.global_lines.empty());
    std::uint64_t leaf_entries = 0, dense_entries = 0, dense_meeting = 0, dense_touching = 0;
    for (const DenseCell& d : dense_cells(grid, c.segments, boxes)) {
      for (const OverlapLeaf& leaf : d.leaves.leaves) leaf_entries += leaf.count;
      const std::vector<std::uint32_t> list(grid.cell_entries.begin() + static_cast<std::ptrdiff_t>(grid.cell_offsets[d.cell]),
                                            grid.cell_entries.begin() + static_cast<std::ptrdiff_t>(grid.cell_offsets[d.cell + 1]));
      dense_entries += list.size();
      for (const auto& [a, b] : meeting_box_pairs(boxes, list)) {
        dense_meeting += 1;
        const bool touch = intersect_segments(c.segments[a], c.segments[b]).kind != IntersectionKind::None;
        dense_touching += touch ? 1 : 0;
      }
    }
    ASSERT_GT(dense_entries, kDenseCellEntries);
    ASSERT_GT(dense_touching, 0u);
    EXPECT_LT(leaf_entries, 40 * dense_entries);
    const std::uint64_t ordinary = ordinary_cell_pairs(grid);
    NodingWorkStats reference;
    for (int threads : {1, 8}) {
      SCOPED_TRACE(threads);
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads));
      NodingWorkStats stats;
      grid_split_points(c.segments, NoderConfig{}, &stats);
      EXPECT_EQ(stats.candidate_pairs, stats.exact_intersection_calls + stats.aabb_rejections);
      ASSERT_GE(stats.candidate_pairs, ordinary);
      const std::uint64_t dense_candidates = stats.candidate_pairs - ordinary;
      EXPECT_LE(dense_candidates, 4 * dense_meeting + 32 * leaf_entries);
      EXPECT_GE(dense_candidates, dense_touching);
      if (threads == 1) {
        reference = stats;
      } else {
        EXPECT_EQ(stats.candidate_pairs, reference.candidate_pairs);
        EXPECT_EQ(stats.exact_intersection_calls, reference.exact_intersection_calls);
        EXPECT_EQ(stats.aabb_rejections, reference.aabb_rejections);
      }
    }
  }
}

// With a pair limit, each dense cell's meeting pairs count into the budget
// before its leaves are built; a cell whose pairs pass the limit stops the
// building there. The search's verdict is the same either way.
TEST(DenseCellSearch, MeetingPairsCountBeforeTheLeavesAreBuilt) {
  const auto v = clusters_in_sparse_work().front().segments;
  const UniformGrid grid = build_uniform_grid(v);
  std::vector<Box> boxes;
  for (const Segment& s : v) boxes.push_back(segment_box(s));
  std::uint64_t meeting = 0;
  std::size_t cells = 0;
  for (const DenseCell& d : dense_cells(grid, v, boxes)) {
    const std::vector<std::uint32_t> list(grid.cell_entries.begin() + static_cast<std::ptrdiff_t>(grid.cell_offsets[d.cell]),
                                          grid.cell_entries.begin() + static_cast<std::ptrdiff_t>(grid.cell_offsets[d.cell + 1]));
    meeting += meeting_box_pairs(boxes, list).size();
    cells += 1;
  }
  ASSERT_GT(cells, 0u);
  const PolygonizeError error = PolygonizeError::topology_failure("pairs");
  constexpr std::uint64_t kUnlimited = CrossingBudget::kUnlimited;
  for (int threads : {1, 8}) {
    SCOPED_TRACE(threads);
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads));
    {
      CrossingBudget budget(kUnlimited, error, meeting);
      std::uint64_t charged = 0;
      for (const DenseCell& d : dense_cells(grid, v, boxes, &budget)) {
        charged += d.charged;
        EXPECT_FALSE(d.leaves.leaves.empty());
      }
      EXPECT_EQ(charged, meeting);
      EXPECT_EQ(budget.pairs(), meeting);
      EXPECT_FALSE(budget.exceeded());
    }
    {
      CrossingBudget budget(kUnlimited, error, meeting - 1);
      dense_cells(grid, v, boxes, &budget);
      EXPECT_TRUE(budget.exceeded());
    }
    {
      // Without a pair limit nothing is counted early.
      CrossingBudget budget(kUnlimited, error);
      for (const DenseCell& d : dense_cells(grid, v, boxes, &budget)) EXPECT_EQ(d.charged, 0u);
      EXPECT_EQ(budget.pairs(), 0u);
    }
  }
}

TEST(DenseCellSearch, NodedListsWithLongLinesMatchBruteForce) {
  // The later rounds run on the pieces: a dense cell of pieces crossed by
  // the pieces of long lines.
  const auto v = joined({cluster(150, 0, 0, 0.01, 0.01, 46), slanted(40, 45, 0.005, 0.005, 0.0, 0.2),
                         {seg(1000, 1000, 1001, 1000, 7)}});
  for (const ModeCase& mode : kModes) {
    SCOPED_TRACE(mode.name);
    NoderConfig brute, grid;
    brute.strategy = CandidateStrategy::BruteForce;
    grid.strategy = CandidateStrategy::GridSearch;
    brute.grid_size = grid.grid_size = mode.grid_size;
    brute.rounding = grid.rounding = mode.rounding;
    NodingWorkStats brute_stats;
    const auto expected = node_iteratively(brute, v, nullptr, &brute_stats).value();
    ASSERT_TRUE(has_split_dense_cell(expected));
    for (int threads : {1, 8}) {
      SCOPED_TRACE(threads);
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads));
      NodingWorkStats stats;
      expect_same_segments(node_iteratively(grid, v, nullptr, &stats).value(), expected);
      EXPECT_EQ(stats.split_events, brute_stats.split_events);
    }
  }
}

TEST(DenseCellSearch, NodedListsMatchBruteForce) {
  // All rounds: the first on the long segments, the later ones on their
  // pieces, which fill one dense cell.
  const auto v = joined({cluster(150, 0, 0, 0.01, 0.01, 12), {seg(1000, 1000, 1001, 1000, 7)}});
  NoderConfig brute, grid;
  brute.strategy = CandidateStrategy::BruteForce;
  grid.strategy = CandidateStrategy::GridSearch;
  NodingWorkStats brute_stats;
  const auto expected = node_iteratively(brute, v, nullptr, &brute_stats).value();
  ASSERT_TRUE(has_split_dense_cell(expected));
  NodingWorkStats reference;
  for (int threads : {1, 8}) {
    SCOPED_TRACE(threads);
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads));
    NodingWorkStats stats;
    expect_same_segments(node_iteratively(grid, v, nullptr, &stats).value(), expected);
    EXPECT_EQ(stats.split_events, brute_stats.split_events);
    if (threads == 1) {
      reference = stats;
      continue;
    }
    EXPECT_EQ(stats.candidate_pairs, reference.candidate_pairs);
    EXPECT_EQ(stats.aabb_rejections, reference.aabb_rejections);
    EXPECT_EQ(stats.exact_intersection_calls, reference.exact_intersection_calls);
  }
}

TEST(DenseCellSearch, ReportsEachCrossingPairOnce) {
  // Every segment of the cluster lies in one cell, so the crossing budget,
  // which counts each reported pair that gives split points, counts each
  // such pair of the whole list exactly once.
  const auto v = joined({cluster(1200, 0, 0, 0.01, 4e-4, 13), {seg(1000, 1000, 1001, 1000, 7)}});
  ASSERT_TRUE(has_split_dense_cell(v));
  std::uint64_t splitting = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    for (std::size_t j = i + 1; j < v.size(); ++j) {
      if (!boxes_overlap(segment_box(v[i]), segment_box(v[j]))) continue;
      std::vector<SplitPoint> points;
      split_pair(NoderConfig{}, v[i], i, v[j], j, points);
      splitting += points.empty() ? 0 : 1;
    }
  }
  ASSERT_GT(splitting, 300u);
  for (int threads : {1, 8}) {
    SCOPED_TRACE(threads);
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads));
    CrossingBudget budget(CrossingBudget::kUnlimited, PolygonizeError::topology_failure("crossing budget exceeded"));
    NoderConfig config;
    config.crossing_budget = &budget;
    EXPECT_FALSE(grid_split_points(v, config, nullptr).empty());
    EXPECT_EQ(budget.total(), splitting);

    // One below that count, the search stops and returns nothing.
    CrossingBudget short_budget(splitting - 1, PolygonizeError::topology_failure("crossing budget exceeded"));
    config.crossing_budget = &short_budget;
    EXPECT_TRUE(grid_split_points(v, config, nullptr).empty());
    EXPECT_TRUE(short_budget.exceeded());
  }
}

// n short diagonals at 1e-6 steps along a line, each meeting the boxes of
// the next three, and two far segments: at most 500 of them, the grid's
// first cell size holds them all in one cell; with more, two halvings still
// do.
std::vector<Segment> one_cell_run(std::size_t n) {
  std::vector<Segment> v = {seg(0, 0, 0.001, 0), seg(999.999, 1000, 1000, 1000)};
  for (std::size_t k = 0; k < n; ++k) {
    const double x = 500.3 + 1e-6 * static_cast<double>(k);
    v.push_back(seg(x, 500.3 + 1e-7 * static_cast<double>(k % 2), x + 3.5e-6, 500.3000002));
  }
  normalize_segments(v);
  return v;
}

TEST(DenseCellSearch, CountersFollowTheSearch) {
  for (std::size_t n : {kDenseCellEntries, kDenseCellEntries + 1, std::size_t{3000}}) {
    SCOPED_TRACE(n);
    const auto v = one_cell_run(n);
    const UniformGrid grid = build_uniform_grid(v);
    std::uint64_t longest = 0;
    for (std::size_t c = 0; c + 1 < grid.cell_offsets.size(); ++c) {
      longest = std::max(longest, grid.cell_offsets[c + 1] - grid.cell_offsets[c]);
    }
    ASSERT_EQ(longest, n);
    std::uint64_t meeting = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
      for (std::size_t j = i + 1; j < v.size(); ++j) meeting += boxes_overlap(segment_box(v[i]), segment_box(v[j])) ? 1 : 0;
    }
    ASSERT_GT(meeting, 2 * n);
    const std::uint64_t all_pairs = n * (n - 1) / 2;

    NodingWorkStats reference;
    for (int threads : {1, 8}) {
      SCOPED_TRACE(threads);
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads));
      NodingWorkStats stats;
      grid_split_points(v, NoderConfig{}, &stats);
      EXPECT_EQ(stats.grid_cells, grid.cols * grid.rows);
      EXPECT_EQ(stats.grid_cell_entries, grid.cell_entries.size());
      // Each pair that meets is passed on once, in a long cell as in a short one.
      EXPECT_EQ(stats.exact_intersection_calls, meeting);
      EXPECT_EQ(stats.candidate_pairs, stats.exact_intersection_calls + stats.aabb_rejections);
      if (n <= kDenseCellEntries) {
        EXPECT_EQ(stats.candidate_pairs, all_pairs);  // every pair of the cell, as ever
      } else {
        EXPECT_LT(stats.candidate_pairs, all_pairs / 8);  // only the leaves' candidates
      }
      if (threads == 1) {
        reference = stats;
      } else {
        EXPECT_EQ(stats.candidate_pairs, reference.candidate_pairs);
        EXPECT_EQ(stats.aabb_rejections, reference.aabb_rejections);
      }
    }
  }
}

}  // namespace
}  // namespace facetloom
