// The uniform grid search: sizing, refinement, the cells a segment crosses,
// global lines, and the grid against brute force on random, grid-aligned,
// very wide and overflowing extents, at any thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include <tbb/global_control.h>

#include "noding/grid_uniform.h"
#include "noding/noders.h"
#include "noding/segment_kernel.h"
#include "segment_fixtures.h"
#include "split_point_checks.h"

namespace facetloom {
namespace {

// Each row pins initial_cell_size for one extent and segment count. For the square, sqrt(100 * 100
// / 100) gives 10. In the wide case sqrt(1e6 * 1 / 10) is about 316, so the width-based 1e6 / 1000
// = 1000 is taken instead, as the row's name says.
TEST(UniformGridSizing, CellSizeTable) {
  struct Case {
    const char* name;
    Extent e;
    std::size_t n;
    double cell;
  } cases[] = {
      {"square", {0, 0, 100, 100}, 100, 10},
      {"flat line, long", {0, 0, 5000, 0}, 10, 5},
      {"flat line, short", {0, 0, 500, 0}, 10, 1},
      {"tiny area", {0, 0, 1e-5, 1e-5}, 10, 1},
      {"cell floor", {0, 0, 1e-4, 1e-4}, 10000000, 1e-6},
      {"wide: width / 1000 wins", {0, 0, 1e6, 1}, 10, 1000},
  };
  for (const Case& c : cases) {
    // The check is exact equality with no tolerance, so each expected size must come out bit for
    // bit.
    EXPECT_EQ(initial_cell_size(c.e, c.n), c.cell) << c.name;
  }
  // A zero span still gets one cell, while a NaN span gets none.
  EXPECT_EQ(grid_axis_cells(0.0, 5.0), 1u);
  EXPECT_EQ(grid_axis_cells(100.0, 10.0), 11u);  // the 1e-9 margin adds a column
  EXPECT_EQ(grid_axis_cells(std::nan(""), 1.0), 0u);

  // Width times height overflows: the size stays finite and near sqrt(W H / n).
  const double big = 2e155;
  // Here W = H = 4e155, so W * H is about 1.6e311 and overflows a double. The expected size is W /
  // sqrt(1100), which is what sqrt(W H / n) would give without the overflow.
  const double s = initial_cell_size(Extent{-big, -big, big, big}, 1100);
  EXPECT_TRUE(std::isfinite(s));
  EXPECT_NEAR(s / (2 * big / std::sqrt(1100.0)), 1.0, 1e-12);
}

// Fifty segments of length 60 at y = 7, spaced 100 apart, give an extent 4960 wide and zero high.
TEST(UniformGridSizing, FlatInputHasOneRow) {
  std::vector<Segment> v;
  for (int k = 0; k < 50; ++k) v.push_back(seg(k * 100.0, 7, k * 100.0 + 60, 7));
  normalize_segments(v);
  const UniformGrid g = build_uniform_grid(v);
  EXPECT_EQ(g.rows, 1u);
  // 4960 / 1000 = 4.96, the width rule from the sizing table, since a zero height gives zero area.
  EXPECT_EQ(g.cell_size, 4.96);
  // Cells use an offsets-and-entries layout: cell k's entries run from cell_offsets[k] to
  // cell_offsets[k + 1]. That is why there is one more offset than cells, and why the last offset
  // equals the entry count.
  EXPECT_EQ(g.cell_offsets.size(), g.cols * g.rows + 1);
  EXPECT_EQ(g.cell_offsets.back(), g.cell_entries.size());

  // With no segments the grid has zero columns, cell size 1 and a single zero offset, so the
  // offsets layout stays valid with nothing in it.
  const UniformGrid empty = build_uniform_grid({});
  EXPECT_EQ(empty.cols, 0u);
  EXPECT_EQ(empty.cell_size, 1.0);
  EXPECT_EQ(empty.cell_offsets, std::vector<std::uint64_t>{0});
}

// Every case walks a 10 by 10 grid of unit cells at the origin, and the expected ids read as row *
// 10 + column in ascending order. A segment lying on a grid line lists the cells on both sides:
// the vertical at x = 3 gives columns 2 and 3 in rows 0 to 2.
TEST(GridCellsCrossed, WalkAndGridLineCases) {
  struct Case {
    const char* name;
    Segment s;
    std::vector<std::uint64_t> ids;
  } cases[] = {
      {"vertical on a grid line", seg(3, 0.5, 3, 2.5), {2, 3, 12, 13, 22, 23}},
      {"horizontal on a grid line", seg(0.5, 4, 1.5, 4), {30, 31, 40, 41}},
      {"endpoint on a corner", seg(2, 2, 2.5, 2.5), {11, 12, 21, 22}},
      {"diagonal through corners", seg(0.5, 0.5, 2.5, 2.5), {0, 1, 10, 11, 12, 21, 22}},
      {"clamped beyond the grid", seg(-5, 0.5, 20, 0.5), {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"shallow slope", seg(0.5, 0.5, 3.5, 1.5), {0, 1, 2, 11, 12, 13}},
  };
  for (const Case& c : cases) {
    const CellList list = grid_cells_crossed(c.s, 0, 0, 1, 10, 10);
    std::vector<std::uint64_t> got(list.begin(), list.end());
    EXPECT_EQ(got, c.ids) << c.name;
  }
  // With zero columns and rows the walk yields no cells at all.
  EXPECT_EQ(grid_cells_crossed(seg(0, 0, 1, 1), 0, 0, 1, 0, 0).size(), 0u);
}

// The first segment runs from x 0.5 to 2048.5 on unit cells, touching columns 0 to 2048, which is
// 2049 cells. The second stops one cell short at 2048 cells and stays an ordinary cell occupant,
// so 2048 cells is the most a segment here can cross without becoming a global line.
TEST(GridCellsCrossed, GlobalLineFrom2049Cells) {
  const std::vector<Segment> v = {seg(0.5, 0.5, 2048.5, 0.5), seg(0.5, 0.5, 2047.5, 0.5)};
  EXPECT_EQ(grid_cells_crossed(v[0], 0, 0, 1, 3000, 1).size(), 2049u);
  EXPECT_EQ(grid_cells_crossed(v[1], 0, 0, 1, 3000, 1).size(), 2048u);
  // The first entry holds segment 0 as a global line with no cell ids. The second holds the 2048
  // cells of segment 1, with offsets 0 and 2048 bounding its single list.
  const auto occ = count_cell_occupancy(v, 1, 0, 0, 1, 3000, 1);
  ASSERT_EQ(occ.size(), 2u);
  EXPECT_EQ(occ[0].global_lines, std::vector<std::uint64_t>{0});
  EXPECT_TRUE(occ[1].global_lines.empty());
  EXPECT_TRUE(occ[0].cell_ids.empty());
  EXPECT_EQ(occ[1].cell_ids.size(), 2048u);
  EXPECT_EQ(occ[1].list_offsets, (std::vector<std::uint64_t>{0, 2048}));
}

// `cluster` tiny segments inside one cell at every refinement, plus `spread`
// tiny segments on a lattice over [0, 1000]^2.
std::vector<Segment> clustered(std::size_t cluster, std::size_t spread_side) {
  // These two far segments fix the extent at [0, 1000]^2 whatever else is added.
  std::vector<Segment> v = {seg(0, 0, 0.001, 0), seg(999.999, 1000, 1000, 1000)};
  for (std::size_t k = 0; k < cluster; ++k) {
    // Steps of 1e-6 keep even 501 cluster segments within 5e-4 of x = 500.3.
    const double x = 500.3 + 1e-6 * static_cast<double>(k);
    v.push_back(seg(x, 500.3, x, 500.3000001));
  }
  for (std::size_t i = 0; i < spread_side; ++i) {
    for (std::size_t j = 0; j < spread_side; ++j) {
      // The lattice covers [1, 996), so its points stay inside the pinned extent.
      const double x = 1.0 + 995.0 * static_cast<double>(i) / static_cast<double>(spread_side);
      const double y = 1.0 + 995.0 * static_cast<double>(j) / static_cast<double>(spread_side);
      v.push_back(seg(x, y, x + 0.001, y));
    }
  }
  normalize_segments(v);
  return v;
}

// side^2 tiny segments on a lattice over the middle of the first cell (a
// halving cuts it into four equal parts), plus the two far segments of
// clustered().
std::vector<Segment> spread_crowd(std::size_t side) {
  std::vector<Segment> v = {seg(0, 0, 0.001, 0), seg(999.999, 1000, 1000, 1000)};
  // This is the initial cell size for this input, sqrt(1000 * 1000 / n) with n = side^2 + 2
  // segments. For side 40 that is 1000 / sqrt(1602), about 24.98.
  const double cell = 1000.0 / std::sqrt(static_cast<double>(side * side + 2));
  for (std::size_t i = 0; i < side; ++i) {
    for (std::size_t j = 0; j < side; ++j) {
      // Points sit in the middle 80% of that cell, each offset by half a lattice step, which keeps
      // them off the cell's edges.
      const double x = cell * (0.1 + 0.8 * (static_cast<double>(i) + 0.5) / static_cast<double>(side));
      const double y = cell * (0.1 + 0.8 * (static_cast<double>(j) + 0.5) / static_cast<double>(side));
      v.push_back(seg(x, y, x + 0.001, y));
    }
  }
  normalize_segments(v);
  return v;
}

// Each case gives the final size as a factor of the initial one and bounds the entry count of the
// fullest cell. clustered(501, 501) adds about 250,000 spread segments and still keeps the first
// size, even though its cluster stays dense.
TEST(UniformGridSizing, RefinementHalvesUpToTwice) {
  struct Case {
    const char* name;
    std::vector<Segment> segments;
    double factor;
    std::uint64_t least, most;  // the largest cell's entries
  } cases[] = {
      {"occupancy 500 keeps the first size", clustered(500, 1), 1.0, 500, 500},
      // A halving that leaves the largest cell with nine tenths of its
      // entries is undone: the cluster is a dense cell either way.
      {"a cluster that no halving spreads keeps the first size", clustered(501, 1), 1.0, 501, 501},
      {"a crowd that one halving spreads halves once", spread_crowd(40), 0.5, 400, 401},
      {"a crowd that two halvings spread halves twice", spread_crowd(49), 0.25, 100, kRefinedOccupancy},
      {"a million predicted cells keeps the size", clustered(501, 501), 1.0, 501, 100000},
  };
  for (const Case& c : cases) {
    const auto& v = c.segments;
    const Extent e = segment_extent(v);
    const UniformGrid g = build_uniform_grid(v);
    // Halving multiplies by a power of two, so exact equality holds.
    EXPECT_EQ(g.cell_size, initial_cell_size(e, v.size()) * c.factor) << c.name;
    std::uint64_t max_occ = 0;
    // The fullest cell's entry count is the largest gap between consecutive offsets.
    for (std::size_t k = 0; k + 1 < g.cell_offsets.size(); ++k) {
      max_occ = std::max(max_occ, g.cell_offsets[k + 1] - g.cell_offsets[k]);
    }
    EXPECT_GE(max_occ, c.least) << c.name;
    EXPECT_LE(max_occ, c.most) << c.name;
  }
}

TEST(UniformGridSearch, MatchesBruteForceOnRandomData) {
  for (std::uint64_t seed : {1u, 2u, 3u}) {
    const double len = seed == 3 ? 40.0 : 2.0;  // seed 3 adds long segments
    auto v = random_short(3000, 100.0, len, seed);
    normalize_segments(v);
    expect_grid_matches_brute_force(v);
    NoderConfig grid1;
    grid1.grid_size = 0.25;
    // The same data is checked again under a NoderConfig whose grid_size is 0.25.
    expect_grid_matches_brute_force(v, grid1);
  }
}

// Unit lattice edges, unit-cell diagonals and length-3 lattice segments,
// 4096 of them over [0, 64]^2, so the grid's cells are exactly the lattice:
// T-junctions on cell corners, overlaps along cell edges, crossings at cell
// centres.
std::vector<Segment> lattice_work() {
  // Seeding the set with the two corner segments fixes the extent at [0, 64]^2. The set also drops
  // duplicates, so the loop runs until 4096 distinct segments exist.
  std::set<std::tuple<int, int, int, int>> chosen = {{0, 0, 1, 0}, {63, 64, 64, 64}};
  // A fixed seed keeps the data identical on every run.
  std::mt19937_64 rng(5);
  std::uniform_int_distribution<int> c(0, 63), kind(0, 5);
  while (chosen.size() < 4096) {
    const int x = c(rng), y = c(rng);
    switch (kind(rng)) {
      case 0: chosen.insert({x, y, x + 1, y}); break;
      case 1: chosen.insert({x, y, x, y + 1}); break;
      case 2: chosen.insert({x, y, x + 1, y + 1}); break;
      case 3: chosen.insert({x, y + 1, x + 1, y}); break;
      // The bounds x <= 61 and y <= 61 keep length-3 segments within 64.
      case 4: if (x <= 61) chosen.insert({x, y, x + 3, y}); break;
      default: if (y <= 61) chosen.insert({x, y, x, y + 3}); break;
    }
  }
  std::vector<Segment> v;
  // The fifth argument to seg cycles through 0 to 6 by position.
  for (const auto& [x0, y0, x1, y1] : chosen) v.push_back(seg(x0, y0, x1, y1, static_cast<std::uint32_t>(v.size() % 7)));
  normalize_segments(v);
  return v;
}

TEST(UniformGridSearch, MatchesBruteForceOnGridAlignedData) {
  const auto v = lattice_work();
  ASSERT_EQ(v.size(), 4096u);
  const UniformGrid g = build_uniform_grid(v);
  // An extent 64 wide with cell 1 gives 65 columns, one more than 64 / 1, the same margin seen in
  // grid_axis_cells(100, 10) = 11.
  ASSERT_EQ(g.cell_size, 1.0);
  ASSERT_EQ(g.cols, 65u);
  expect_grid_matches_brute_force(v);

  NoderConfig brute, grid;
  brute.strategy = CandidateStrategy::BruteForce;
  grid.strategy = CandidateStrategy::GridSearch;
  std::vector<NodingIteration> ib, ig;
  NodingWorkStats sb, sg;
  // Both strategies must node the input to the same segments, with equal intersections on every
  // iteration and equal split events, while the grid tests fewer candidate pairs.
  const auto a = node_iteratively(brute, v, &ib, &sb).value();
  const auto b = node_iteratively(grid, v, &ig, &sg).value();
  expect_same_segments(a, b);
  ASSERT_EQ(ib.size(), ig.size());
  for (std::size_t k = 0; k < ib.size(); ++k) EXPECT_EQ(ib[k].intersections_found, ig[k].intersections_found);
  EXPECT_EQ(sb.split_events, sg.split_events);
  EXPECT_GT(sg.grid_cells, 0u);
  EXPECT_LT(sg.candidate_pairs, sb.candidate_pairs);
}

TEST(UniformGridSearch, WideExtentFindsCrossingOnTheLastColumn) {
  // Width 16,794,014: the cell boxes no longer tile the extent exactly. The
  // vertical on x = max x meets a horizontal ending on it at (16794014, 4000).
  const double max_x = 16794014.0;
  // Random segments reach at most 50 past 16,700,000 in x, so only the added segments touch max x.
  std::mt19937_64 rng(9);
  std::uniform_real_distribution<double> ux(100.0, 16700000.0), uy(100.0, 7800.0), d(-50.0, 50.0);
  std::vector<Segment> v;
  for (int k = 0; k < 1096; ++k) {
    const double x = ux(rng), y = uy(rng);
    v.push_back(seg(x, y, x + d(rng), y + d(rng)));
  }
  v.push_back(seg(0, 0, 1, 1));  // pins the extent at the origin
  v.push_back(seg(max_x, 3000, max_x, 5000));
  v.push_back(seg(max_x - 1000, 4000, max_x, 4000));
  v.push_back(seg(max_x - 500, 8000, max_x - 400, 7900));
  normalize_segments(v);
  // 1096 random segments plus the four added ones make 1100.
  ASSERT_EQ(v.size(), 1100u);
  const Extent e = segment_extent(v);
  ASSERT_EQ(e.max_x - e.min_x, max_x);
  expect_grid_matches_brute_force(v);

  // This searches for the split point at (max_x, 4000) on the vertical segment, identified by its
  // x0. Finding it shows the crossing on the extent's right edge is not lost.
  const auto points = sorted_unique(grid_split_points(v, NoderConfig{}, nullptr));
  const auto hit = std::find_if(points.begin(), points.end(), [&](const SplitPoint& p) {
    return p.x == max_x && p.y == 4000.0 && v[p.segment].x0 == max_x;
  });
  EXPECT_NE(hit, points.end());

  NoderConfig grid;
  grid.strategy = CandidateStrategy::GridSearch;
  // Noding with the grid must also leave a result for which validate_noding reports nothing.
  const auto noded = node_iteratively(grid, v, nullptr, nullptr).value();
  EXPECT_FALSE(validate_noding(noded).has_value());
}

// In the first case coordinates reach about 1e155, so width times height overflows. In the second,
// x is scaled by 1e306 and shifted by -1e308, and the added segments reach 1.7e308, so the width
// itself overflows.
TEST(UniformGridSearch, HugeAndNonFiniteExtentsStillFindEveryPair) {
  struct Case {
    const char* name;
    double scale, offset;
  } cases[] = {
      {"width times height overflows", 1e153, 0.0},
      {"width itself overflows", 1e306, -1e308},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = random_short(1100, 100.0, 5.0, 13);
    for (Segment& s : v) {
      s.x0 = s.x0 * c.scale + c.offset;
      s.y0 = s.y0 * c.scale;
      s.x1 = s.x1 * c.scale + c.offset;
      s.y1 = s.y1 * c.scale;
    }
    if (c.offset != 0.0) {
      // The two added segments cross each other, forming an X near the far end.
      v.push_back(seg(1.5e308, 0, 1.7e308, 1e150));
      v.push_back(seg(1.5e308, 1e150, 1.7e308, 0));
    }
    normalize_segments(v);
    const auto brute = sorted_unique(candidate_split_points(NoderConfig{}, v));
    // Requiring more than 100 brute-force split points makes the comparison cover real crossings,
    // not an empty match.
    ASSERT_GT(brute.size(), 100u);
    expect_grid_matches_brute_force(v);
  }
}

TEST(UniformGridSearch, GlobalLinesAreTestedOnceEach) {
  // A flat extent refined twice (a crowd of 2401 spread over one cell of
  // side 1, about 600 to a cell after one halving) gives about 4000
  // columns: the two long crossing lines become global lines.
  std::vector<Segment> v = {seg(0, 0, 1000, 1), seg(0, 1, 1000, 0), seg(700, 0, 700.5, 1)};
  for (int i = 0; i < 49; ++i) {
    for (int j = 0; j < 49; ++j) {
      // The 49 by 49 crowd fills x [100.02, 100.98] and y [0.3, 0.7] with horizontals 1e-4 long.
      // At that x the long lines are near y = 0.1 and y = 0.9, so the crowd crosses nothing.
      const double x = 100.02 + 0.96 * i / 48.0, y = 0.3 + 0.4 * j / 48.0;
      v.push_back(seg(x, y, x + 1e-4, y));
    }
  }
  normalize_segments(v);
  const UniformGrid g = build_uniform_grid(v);
  ASSERT_EQ(g.global_lines.size(), 2u);
  const auto raw = grid_split_points(v, NoderConfig{}, nullptr);
  EXPECT_EQ(raw.size(), 6u);  // the X, and each line with the short crossing segment
  // Six raw points and six unique points means no crossing is produced twice.
  EXPECT_EQ(sorted_unique(raw).size(), 6u);
  expect_grid_matches_brute_force(v);

  NodingWorkStats stats;
  grid_split_points(v, NoderConfig{}, &stats);
  const std::uint64_t n = v.size();
  EXPECT_EQ(stats.global_lines, 2u);
  EXPECT_EQ(stats.grid_cells, g.cols * g.rows);
  EXPECT_EQ(stats.grid_cell_entries, g.cell_entries.size());
  // Each global line is paired with every other segment: n - 1 pairs for the first, and n - 2 for
  // the second because their shared pair counts once. Grid cells may add further pairs.
  EXPECT_GE(stats.candidate_pairs, (n - 1) + (n - 2));
  // Every candidate pair ends in either an exact intersection call or a bounding-box rejection.
  EXPECT_EQ(stats.candidate_pairs, stats.exact_intersection_calls + stats.aabb_rejections);
}

TEST(UniformGridSearch, ResultDoesNotDependOnThreadCount) {
  // The same 20000 random segments are noded under each thread limit, and the first run becomes
  // the reference.
  auto v = random_short(20000, 300.0, 3.0, 21);
  std::vector<Segment> reference;
  std::vector<NodingIteration> ref_it;
  NodingWorkStats ref_stats;
  for (int threads : {1, 2, 3, 8}) {
    // The cap holds only while `limit` lives, so each loop pass runs under its own limit.
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads));
    NoderConfig cfg;
    std::vector<NodingIteration> it;
    NodingWorkStats stats;
    const auto out = node_iteratively(cfg, v, &it, &stats).value();
    if (reference.empty()) {
      reference = out;
      ref_it = it;
      ref_stats = stats;
      // The reference must take several iterations and use grid cells, or the comparison would
      // prove little.
      ASSERT_GT(it.size(), 1u);
      ASSERT_GT(stats.grid_cells, 0u);
      continue;
    }
    SCOPED_TRACE(threads);
    // Output, per-iteration counts and work statistics must all match the single-thread run
    // exactly.
    expect_same_segments(out, reference);
    ASSERT_EQ(it.size(), ref_it.size());
    for (std::size_t k = 0; k < it.size(); ++k) {
      EXPECT_EQ(it[k].intersections_found, ref_it[k].intersections_found);
      EXPECT_EQ(it[k].nodes_added, ref_it[k].nodes_added);
    }
    EXPECT_EQ(stats.candidate_pairs, ref_stats.candidate_pairs);
    EXPECT_EQ(stats.exact_intersection_calls, ref_stats.exact_intersection_calls);
    EXPECT_EQ(stats.grid_cell_entries, ref_stats.grid_cell_entries);
    EXPECT_EQ(stats.split_events, ref_stats.split_events);
  }
}

}  // namespace
}  // namespace facetloom
