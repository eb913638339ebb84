// Even-odd kernels against the plain loop, and the winding test over the
// edge index against a full pass over its edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "containment/ring_edge_index.h"
#include "test_containment_fixtures.h"
#include "utils/simd.h"
#include "utils/soa.h"

namespace facetloom {
namespace {

using testing::closed_ring;
using testing::square;

struct Build {
  const char* name;
  KernelBuild build;
};

const Build kBuilds[] = {{"sse2", KernelBuild::Sse2},
                         {"avx", KernelBuild::Avx},
                         {"avx2", KernelBuild::Avx2},
                         {"avx512", KernelBuild::Avx512}};

// Every build this processor can run, plus the dispatched entry.
std::vector<std::pair<std::string, PointInRingKernel>> runnable_kernels() {
  std::vector<std::pair<std::string, PointInRingKernel>> out;
  for (const Build& b : kBuilds) {
    if (kernel_build_supported(b.build)) out.emplace_back(b.name, kernel_of(b.build));
  }
  return out;
}

TEST(PointInRingKernels, ChoiceFollowsFeatureLevels) {
  // Each level needs the one below it; SSE2 is always there on x86-64.
  EXPECT_TRUE(kernel_build_supported(KernelBuild::Sse2));
  if (kernel_build_supported(KernelBuild::Avx512)) {
    EXPECT_TRUE(kernel_build_supported(KernelBuild::Avx2));
  }
  if (kernel_build_supported(KernelBuild::Avx2)) {
    EXPECT_TRUE(kernel_build_supported(KernelBuild::Avx));
  }
  const KernelBuild chosen = chosen_kernel_build();
  EXPECT_TRUE(kernel_build_supported(chosen));
  for (const Build& b : kBuilds) {
    if (static_cast<int>(b.build) > static_cast<int>(chosen)) {
      EXPECT_FALSE(kernel_build_supported(b.build)) << b.name << " is available but not chosen";
    }
  }
  std::printf("point-in-ring kernel builds runnable here: %zu, chosen: %d\n", runnable_kernels().size(),
              static_cast<int>(chosen));
}

TEST(PointInRingKernels, SquareAnswersInEveryBuildAndOrientation) {
  struct Case {
    double px, py;
    bool inside;
  };
  // Left and bottom sides are inside, right and top outside: the rule has no
  // boundary special case.
  const Case cases[] = {{5, 5, true},   {0, 5, true},   {5, 0, true},   {10, 5, false},
                        {5, 10, false}, {-1, 5, false}, {11, 5, false}, {0, 0, true},
                        {10, 10, false}, {5, -1e-300, false}, {std::nan(""), 5, false}};
  for (bool ccw : {true, false}) {
    const RingSoa soa = build_ring_soa(square(0, 0, 10, ccw));
    for (const Case& c : cases) {
      EXPECT_EQ(point_in_ring_soa(soa, c.px, c.py), c.inside) << c.px << "," << c.py << " ccw=" << ccw;
      EXPECT_EQ(point_in_ring_scalar(soa.x.data(), soa.y.data(), soa.vertex_count, c.px, c.py), c.inside);
      for (const auto& [name, kernel] : runnable_kernels()) {
        EXPECT_EQ(kernel(soa.x.data(), soa.y.data(), soa.vertex_count, c.px, c.py), c.inside)
            << name << " " << c.px << "," << c.py;
      }
    }
  }
}

TEST(PointInRingKernels, EmptyRingHasEverythingOutside) {
  const RingSoa soa = build_ring_soa(Ring{});
  EXPECT_EQ(soa.vertex_count, 0u);
  EXPECT_TRUE(soa.x.empty());
  EXPECT_FALSE(point_in_ring_soa(soa, 0, 0));
}

// Random rings of every length from 0 to 40 and around the kernel limit, on a
// coarse grid so that points hit vertices, edges and horizontal edges often;
// a few coordinates are NaN or huge. Every build must agree with the plain
// loop, including the tail of one to three single edges.
TEST(PointInRingKernels, EveryBuildMatchesThePlainLoopBitForBit) {
  std::mt19937_64 rng(12345);
  std::uniform_int_distribution<int> grid(-4, 4);
  std::uniform_int_distribution<int> special(0, 60);
  auto coordinate = [&]() -> double {
    switch (special(rng)) {
      case 0: return std::numeric_limits<double>::quiet_NaN();
      case 1: return 1e308;
      case 2: return -0.0;
      case 3: return 5e-324;
      default: return grid(rng) * 0.5;
    }
  };
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 40; ++n) lengths.push_back(n);
  for (std::size_t n : {255, 256, 257, 300}) lengths.push_back(n);
  const auto kernels = runnable_kernels();
  ASSERT_FALSE(kernels.empty());
  std::size_t checks = 0;
  for (std::size_t n : lengths) {
    for (int trial = 0; trial < 20; ++trial) {
      Ring ring;
      for (std::size_t i = 0; i < n; ++i) ring.push_back(Coord3{coordinate(), coordinate(), 0});
      if (n > 0) ring.back() = ring.front();
      const RingSoa soa = build_ring_soa(ring);
      for (int p = 0; p < 30; ++p) {
        const double px = grid(rng) * 0.5 + (p % 3 == 0 ? 0.25 : 0.0);
        const double py = grid(rng) * 0.5 + (p % 5 == 0 ? 0.25 : 0.0);
        const bool expected = point_in_ring_scalar(soa.x.data(), soa.y.data(), n, px, py);
        EXPECT_EQ(point_in_ring_soa(soa, px, py), expected) << "n=" << n;
        if (n > kKernelMaxVertices) continue;
        for (const auto& [name, kernel] : kernels) {
          ASSERT_EQ(kernel(soa.x.data(), soa.y.data(), n, px, py), expected)
              << name << " n=" << n << " point " << px << "," << py;
          ++checks;
        }
      }
    }
  }
  EXPECT_GT(checks, 10000u);
}

TEST(PointInRingKernels, KernelAndPlainLoopAgreeAcrossTheLengthLimit) {
  // The same circle sampled with 255 and 256 distinct points: 256 and 257
  // coordinates, one through the kernel, one through the plain loop.
  for (int vertices : {255, 256}) {
    const RingSoa soa = build_ring_soa(testing::regular_polygon(0, 0, 10, vertices));
    ASSERT_EQ(soa.vertex_count, static_cast<std::uint64_t>(vertices + 1));
    for (double px : {-10.5, -9.99, 0.0, 9.99, 10.5}) {
      const bool expected = std::fabs(px) < 9.995;
      EXPECT_EQ(point_in_ring_soa(soa, px, 0.3), expected) << vertices << " " << px;
    }
  }
}

TEST(RingSoaColumns, PaddedByTheClosingCoordinate) {
  const RingSoa soa = build_ring_soa(square(0, 0, 10));
  ASSERT_EQ(soa.vertex_count, 5u);
  ASSERT_EQ(soa.x.size(), 8u);
  ASSERT_EQ(soa.y.size(), 8u);
  for (std::size_t i = 4; i < 8; ++i) {
    EXPECT_EQ(soa.x[i], 0.0);
    EXPECT_EQ(soa.y[i], 0.0);
  }
  EXPECT_EQ(soa.x[1], 10.0);
  EXPECT_EQ(build_ring_soa(Ring(4)).x.size(), 4u);
}

TEST(RingSoaColumns, CopiesAndMovesOwnTheirColumns) {
  std::optional<RingSoa> original = build_ring_soa(square(0, 0, 10));
  RingSoa copy = *original;
  RingSoa assigned;
  assigned = copy;
  EXPECT_NE(copy.x.data(), original->x.data());
  EXPECT_NE(assigned.y.data(), copy.y.data());
  RingSoa moved = std::move(*original);
  EXPECT_TRUE(original->x.empty());
  EXPECT_EQ(original->vertex_count, 0u);
  EXPECT_FALSE(point_in_ring_soa(*original, 5, 5));
  original.reset();
  std::vector<RingSoa> grown;
  for (int i = 0; i < 40; ++i) grown.push_back(copy);  // reallocations move the elements
  for (const RingSoa* s : {&copy, &assigned, &moved, &grown.front(), &grown.back()}) {
    ASSERT_EQ(s->vertex_count, 5u);
    EXPECT_EQ(s->x[2], 10.0);
    EXPECT_EQ(s->y[2], 10.0);
    EXPECT_TRUE(point_in_ring_soa(*s, 5, 5));
    EXPECT_FALSE(point_in_ring_soa(*s, 15, 5));
  }
}

// ---- winding test over the edge index ----

RingEdgeIndex index_of(const Ring& ring) {
  OutputPolygon p;
  p.exterior = ring;
  return build_ring_edge_index(p);
}

WindingResult wind(const RingEdgeIndex& idx, double px, double py, std::int32_t& winding) {
  WindingQuery q{px, py, 0};
  const WindingResult r = winding_point_in_ring(q, idx.data(), idx.size());
  winding = q.winding;
  return r;
}

TEST(WindingTest, SquareCasesForBothOrientations) {
  struct Case {
    double px, py;
    bool boundary;
    std::int32_t ccw_winding;
  };
  const Case cases[] = {{5, 5, false, 1},   {0, 5, true, 0},   {10, 5, true, 0}, {5, 0, true, 0},
                        {5, 10, true, 0},   {0, 0, true, 0},   {20, 5, false, 0}, {-3, 5, false, 0},
                        {5, 20, false, 0},  {20, 0, false, 0}, {10, 10, true, 0}};
  for (bool ccw : {true, false}) {
    const RingEdgeIndex idx = index_of(square(0, 0, 10, ccw));
    ASSERT_EQ(idx.size(), 4u);
    for (const Case& c : cases) {
      std::int32_t w = 0;
      const WindingResult r = wind(idx, c.px, c.py, w);
      EXPECT_EQ(r == WindingResult::OnBoundary, c.boundary) << c.px << "," << c.py << " ccw=" << ccw;
      if (!c.boundary) {
        EXPECT_EQ(w, ccw ? c.ccw_winding : -c.ccw_winding) << c.px << "," << c.py;
      }
    }
  }
}

TEST(WindingTest, HorizontalEdgeBeyondThePointAddsNothing) {
  // A point level with the top edge, to its right, and one to its left.
  const RingEdgeIndex idx = index_of(square(0, 0, 10));
  std::int32_t w = 0;
  EXPECT_EQ(wind(idx, 15, 10, w), WindingResult::Finished);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(wind(idx, -5, 10, w), WindingResult::Finished);
  EXPECT_EQ(w, 0);
}

TEST(WindingTest, EntriesAreOrderedAndSubtreeMaximaCoverTheirSlices) {
  const RingEdgeIndex idx = index_of(testing::regular_polygon(3, -2, 7, 37));
  ASSERT_EQ(idx.size(), 37u);
  for (std::size_t i = 1; i < idx.size(); ++i) EXPECT_LE(idx[i - 1].y_low, idx[i].y_low);
  // Check every root's maximum against a direct scan of its slice.
  std::function<void(std::size_t, std::size_t)> check = [&](std::size_t s, std::size_t m) {
    if (m == 0) return;
    double mx = -std::numeric_limits<double>::infinity();
    for (std::size_t i = s; i < s + m; ++i) mx = std::max(mx, idx[i].y_high);
    EXPECT_EQ(idx[s + m / 2].subtree_y_high_max, mx);
    check(s, m / 2);
    check(s + m / 2 + 1, m - m / 2 - 1);
  };
  check(0, idx.size());
}

// The pruned tree walk must give what visiting every edge gives. Each entry
// alone is a slice of length 1, which tests just that edge.
void expect_tree_matches_full_pass(const Ring& ring, std::mt19937_64& rng, double lo, double hi) {
  const RingEdgeIndex idx = index_of(ring);
  std::uniform_int_distribution<int> coarse(static_cast<int>(lo), static_cast<int>(hi));
  for (int p = 0; p < 200; ++p) {
    const double px = coarse(rng) + (p % 2 ? 0.5 : 0.0);
    const double py = coarse(rng) + (p % 3 ? 0.0 : 0.5);
    bool full_boundary = false;
    std::int32_t full = 0;
    for (const RingEdgeEntry& e : idx) {
      WindingQuery q{px, py, 0};
      if (winding_point_in_ring(q, &e, 1) == WindingResult::OnBoundary) full_boundary = true;
      full += q.winding;
    }
    std::int32_t w = 0;
    const bool tree_boundary = wind(idx, px, py, w) == WindingResult::OnBoundary;
    ASSERT_EQ(tree_boundary, full_boundary) << px << "," << py;
    if (!full_boundary) {
      ASSERT_EQ(w, full) << px << "," << py;
    }
  }
}

TEST(WindingTest, PrunedWalkMatchesAFullPassOverTheEdges) {
  std::mt19937_64 rng(99);
  std::uniform_int_distribution<int> grid(-6, 6);
  for (int trial = 0; trial < 200; ++trial) {
    // Self-crossing random rings on a grid: many shared y values, horizontal
    // edges and points on edges.
    std::vector<std::pair<double, double>> pts;
    const int n = 3 + trial % 40;
    for (int i = 0; i < n; ++i) pts.emplace_back(grid(rng), grid(rng));
    expect_tree_matches_full_pass(closed_ring(pts), rng, -7, 7);
  }
  // Every edge with the same lower y: a zigzag whose valleys all touch y = 0.
  std::vector<std::pair<double, double>> zig;
  for (int i = 0; i <= 20; ++i) zig.emplace_back(i, i % 2 == 0 ? 0.0 : 3.0 + i % 5);
  zig.emplace_back(20, -0.0);
  zig.emplace_back(0, -0.0);
  expect_tree_matches_full_pass(closed_ring(zig), rng, -1, 21);
}

TEST(WindingTest, AgreesWithEvenOddOnSimpleRings) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> coord(-12, 12);
  for (int vertices : {3, 5, 64, 200}) {
    for (bool ccw : {true, false}) {
      const Ring ring = testing::regular_polygon(0.5, -0.25, 10, vertices, ccw);
      const RingEdgeIndex idx = index_of(ring);
      const RingSoa soa = build_ring_soa(ring);
      for (int p = 0; p < 500; ++p) {
        const double px = coord(rng), py = coord(rng);
        std::int32_t w = 0;
        if (wind(idx, px, py, w) == WindingResult::OnBoundary) continue;
        EXPECT_EQ(w != 0, point_in_ring_soa(soa, px, py)) << vertices << " " << px << "," << py;
        EXPECT_TRUE(w == 0 || w == (ccw ? 1 : -1));
      }
    }
  }
}

}  // namespace
}  // namespace facetloom
