// The certified rounder's guarantee over dense random line work: every input
// within the grid's range is noded, and the output passes an exact check that
// it is fully noded with every vertex on the grid. Inputs pack tens of
// segments into a few grid cells, with coordinates on the grid, on half and
// quarter grid units or anywhere, on several grid sizes, near the origin and
// moved out to 2^50..2^52 grid units.
//
// FACETLOOM_SNAP_SWEEP_INPUTS=<n> runs n inputs instead of the default.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "noding/noders.h"
#include "noding_oracle.h"
#include "segment_fixtures.h"

namespace facetloom {
namespace {

constexpr double k2p52 = 4503599627370496.0;

// "" when every output vertex is q * g for an integer q of magnitude at most
// 2^52, else the first vertex that is not.
std::string off_grid_vertex(const std::vector<Segment>& segments, double g) {
  auto on_grid = [g](double v) {
    const double q = std::round(v / g);
    for (double c : {q, q - 1, q + 1, q - 2, q + 2}) {
      if (std::fabs(c) <= k2p52 && c * g == v) return true;
    }
    return false;
  };
  for (const Segment& s : segments) {
    for (double v : {s.x0, s.y0, s.x1, s.y1}) {
      if (!on_grid(v)) return std::to_string(v);
    }
  }
  return "";
}

// Runs the rounder and checks the guarantee; returns what went wrong, or "".
std::string certify(const std::vector<Segment>& input, double g) {
  Expected<SnapRoundOutput> r = snap_round_hot_pixels(HotPixelConfig{g, ZPolicy::InterpolateAlongEdge}, input);
  if (!r) return "rejected: " + error_to_string(r.error());
  if (std::string v = noding_violation(r->segments); !v.empty()) return "not noded: " + v;
  if (std::string v = off_grid_vertex(r->segments, g); !v.empty()) return "off-grid vertex " + v;
  return "";
}

struct SweepInput {
  std::vector<Segment> segments;
  double g;
  std::string label;
};

// Input k of the sweep: its grid size, coordinate kind, span and offset all
// follow from k, its coordinates from a generator seeded with k.
SweepInput sweep_input(std::uint64_t k) {
  static const double grids[] = {1.0, 0.1, 0.3, 1e-9, 0.5, 3.0};
  static const char* const kinds[] = {"grid", "half", "quarter", "anywhere"};
  // Offsets in grid units. Far out, world coordinates of a grid size that is
  // not a power of two are only the nearest doubles to the grid multiples,
  // a sizeable fraction of a grid unit apart from them.
  static const double offsets[] = {1125899906842624.0,          // 2^50
                                   2251799813685248.0 + 12345,  // above 2^51
                                   k2p52 - 16.0,                // just inside 2^52
                                   1099511627776.0};            // 2^40
  std::mt19937_64 rng(k * 0x9E3779B97F4A7C15ull + 17);
  const double g = grids[k % 6];
  const int kind = static_cast<int>((k / 6) % 4);
  const int span = 2 + static_cast<int>((k / 24) % 4);  // 2..5 cells
  const int place = static_cast<int>((k / 96) % 3);     // origin, far positive, far negative
  const double far = offsets[(k / 288) % 4];
  // Near the origin the shapes straddle zero, where the cells change sides.
  const double offset = place == 0 ? -static_cast<double>(span / 2) : (place == 1 ? far : -far);
  const int count = 10 + static_cast<int>(rng() % 31);
  std::uniform_int_distribution<int> cell(0, span * 4);
  std::uniform_real_distribution<double> anywhere(0.0, span);
  auto coordinate = [&]() {
    switch (kind) {
      case 0: return offset + static_cast<double>(cell(rng) / 4);
      case 1: return offset + static_cast<double>(cell(rng) / 2) * 0.5;
      case 2: return offset + static_cast<double>(cell(rng)) * 0.25;
      default: return offset + anywhere(rng);
    }
  };
  SweepInput in;
  in.g = g;
  for (int i = 0; i < count; ++i) {
    const double x0 = coordinate(), y0 = coordinate(), x1 = coordinate(), y1 = coordinate();
    in.segments.push_back(seg(x0 * g, y0 * g, x1 * g, y1 * g, static_cast<std::uint32_t>(i + 1)));
  }
  in.label = "input " + std::to_string(k) + ": grid " + std::to_string(g) + ", " + kinds[kind] + ", span " +
             std::to_string(span) + ", offset " + std::to_string(offset);
  return in;
}

TEST(SnapRoundSweep, OracleTellsNodedFromUnnodedLists) {
  const double far = k2p52 * 0.3;
  const double up = std::nextafter(far, 2 * far);
  struct Case {
    const char* name;
    std::vector<Segment> segments;
    bool noded;
  };
  const Case cases[] = {
      {"star at a shared vertex", {seg(0, 0, 1, 0), seg(0, 0, 0, 1), seg(0, 0, -1, -1)}, true},
      {"same segment twice, once reversed", {seg(0, 0, 1, 1, 1), seg(1, 1, 0, 0, 2)}, true},
      {"collinear end to end", {seg(0, 0, 1, 0), seg(1, 0, 2, 0)}, true},
      {"crossing", {seg(0, 0, 2, 2), seg(0, 2, 2, 0)}, false},
      {"T-junction", {seg(0, 0, 2, 0), seg(1, 0, 1, 1)}, false},
      {"overlap", {seg(0, 0, 2, 0), seg(1, 0, 3, 0)}, false},
      {"zero length", {seg(1, 1, 1, 1)}, false},
      {"one ulp apart far out, touching", {seg(far, far, up, up), seg(far, up, up, far)}, false},
      {"one ulp apart far out, apart", {seg(far, far, up, far), seg(far, up, up, up)}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(noding_violation(c.segments).empty(), c.noded) << noding_violation(c.segments);
  }
}

TEST(SnapRoundSweep, DenseLineWorkIsAlwaysNodedExactly) {
  std::uint64_t n = 3000;
  if (const char* env = std::getenv("FACETLOOM_SNAP_SWEEP_INPUTS")) n = std::strtoull(env, nullptr, 10);
  std::uint64_t failures = 0;
  for (std::uint64_t k = 0; k < n; ++k) {
    const SweepInput in = sweep_input(k);
    const std::string fault = certify(in.segments, in.g);
    if (!fault.empty()) {
      if (++failures <= 10) ADD_FAILURE() << in.label << ": " << fault;
    }
  }
  EXPECT_EQ(failures, 0u) << "of " << n << " inputs";
  std::printf("sweep: %llu inputs, %llu failures\n", static_cast<unsigned long long>(n),
              static_cast<unsigned long long>(failures));
}

TEST(SnapRoundSweep, FarShapesAreNodedLikeTheSameShapesNearTheOrigin) {
  // On a grid of 1 the world coordinates are the grid coordinates, and away
  // from zero the rounding rule is the same everywhere: moving a shape by an
  // integer moves its noding by that integer, bit for bit, as long as the
  // arithmetic is exact. Quarter units are exact doubles up to 2^51, half
  // units up to 2^52.
  struct Place {
    double offset;
    double unit;
  };
  const Place places[] = {{1125899906842624.0, 0.25}, {k2p52 - 16.0, 0.5}};
  for (const Place& place : places) {
    std::mt19937_64 rng(52);
    for (int trial = 0; trial < 150; ++trial) {
      std::uniform_int_distribution<int> units(0, static_cast<int>(5 / place.unit));
      std::vector<Segment> near, far;
      for (std::uint32_t k = 1; k <= 30; ++k) {
        double v[4];
        for (double& c : v) c = 16.0 + units(rng) * place.unit;
        near.push_back(seg(v[0], v[1], v[2], v[3], k));
        far.push_back(seg(v[0] - 16.0 + place.offset, v[1] - 16.0 + place.offset, v[2] - 16.0 + place.offset,
                          v[3] - 16.0 + place.offset, k));
      }
      SCOPED_TRACE(testing::Message() << "offset " << place.offset << " trial " << trial);
      Expected<SnapRoundOutput> a = snap_round_hot_pixels(HotPixelConfig{1.0, ZPolicy::Ignore}, near);
      Expected<SnapRoundOutput> b = snap_round_hot_pixels(HotPixelConfig{1.0, ZPolicy::Ignore}, far);
      ASSERT_TRUE(a.has_value()) << error_to_string(a.error());
      ASSERT_TRUE(b.has_value()) << error_to_string(b.error());
      std::vector<Xy> moved;
      for (const Segment& s : a->segments) {
        moved.push_back({s.x0 - 16.0 + place.offset, s.y0 - 16.0 + place.offset, s.x1 - 16.0 + place.offset,
                         s.y1 - 16.0 + place.offset, s.line_id});
      }
      ASSERT_EQ(xy_of(b->segments), moved);
    }
  }
}

}  // namespace
}  // namespace facetloom
