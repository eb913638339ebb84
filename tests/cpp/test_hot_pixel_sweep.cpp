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
  // Far offsets, in grid units, stay exact for grid sizes that are powers
  // of two; for the others the world coordinates are only the nearest
  // doubles, so those are kept where that rounding is far below a grid unit.
  static const double far[] = {1125899906842624.0,           // 2^50
                               2251799813685248.0 + 12345,   // 2^51 + ...
                               k2p52 - 16.0,                 // just inside 2^52
                               -(k2p52 - 16.0)};
  std::mt19937_64 rng(k * 0x9E3779B97F4A7C15ull + 17);
  const double g = grids[k % 6];
  const int kind = static_cast<int>((k / 6) % 4);
  const int span = 2 + static_cast<int>((k / 24) % 4);  // 2..5 cells
  const bool power_of_two = g == 1.0 || g == 0.5;
  double offset = 0.0;
  if ((k / 96) % 3 == 1) offset = power_of_two ? far[(k / 288) % 4] : 1099511627776.0;  // 2^40
  if ((k / 96) % 3 == 2) offset = power_of_two ? -far[(k / 288) % 4] : -1099511627776.0;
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

}  // namespace
}  // namespace facetloom
