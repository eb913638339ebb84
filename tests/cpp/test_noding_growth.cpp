// Floating-precision noding that does not converge fails early, with the
// noding error, while honest dense line work keeps its result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <tbb/global_control.h>

#include "errors/error.h"
#include "noding/noders.h"
#include "noding/noding_growth.h"
#include "polygonizer/polygonizer.h"
#include "segment_fixtures.h"

namespace facetloom {
namespace {

std::vector<Segment> joined(std::vector<Segment> a, const std::vector<Segment>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// n short segments scattered over [-1, 1]^2, away from the near-collinear
// cluster's line in all but a few cases.
std::vector<Segment> background(std::uint32_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0), d(-0.02, 0.02);
  std::vector<Segment> out;
  for (std::uint32_t i = 0; i < n; ++i) {
    const double x = u(rng), y = u(rng), dx = d(rng), dy = d(rng);
    out.push_back(seg(x, y, x + dx, y + dy, 100000 + i));
  }
  return out;
}

// n long segments from the left side to the right side whose order reverses
// between the sides: every pair crosses, n (n - 1) / 2 crossings.
std::vector<Segment> all_crossing(std::uint32_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1000.0);
  std::vector<double> left(n), right(n);
  for (double& y : left) y = u(rng);
  for (double& y : right) y = u(rng);
  std::sort(left.begin(), left.end());
  std::sort(right.begin(), right.end(), std::greater<double>());
  std::vector<Segment> out;
  for (std::uint32_t i = 0; i < n; ++i) out.push_back(seg(0.0, left[i], 1000.0, right[i], i));
  return out;
}

std::vector<Segment> dense_square(std::uint32_t n, double side, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.0, side);
  std::vector<Segment> out;
  for (std::uint32_t i = 0; i < n; ++i) {
    const double x0 = u(rng), y0 = u(rng), x1 = u(rng), y1 = u(rng);
    out.push_back(seg(x0, y0, x1, y1, i));
  }
  return out;
}

TEST(NodingGrowth, LimitFollowsTheInputAndItsCrossings) {
  EXPECT_EQ(floating_growth_limit(0, 0), 1000u);
  EXPECT_EQ(floating_growth_limit(40, 163), 16u * 203u + 1000u);
  EXPECT_EQ(floating_growth_limit(2350, 13960), 261960u);
  // Saturates instead of wrapping.
  const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max() / 4;
  EXPECT_EQ(floating_growth_limit(1000, huge), CrossingBudget::kUnlimited);
}

struct Runaway {
  const char* name;
  std::vector<Segment> input;
  std::string error;  // the full display text
};

std::vector<Runaway> runaways() {
  return {
      // Brute force in every round: the crossings grow about sevenfold per
      // round and pass the limit in the third round.
      {"40 nearly collinear segments", nearly_collinear_overlaps(40, 0.3, 7),
       "Noding validation failed between output segments 11 and 57: intersection (0.00012019497817208928, "
       "0.00003605849345162678) is not an endpoint of both segments; floating-precision noding does not "
       "converge: after the first round found 163 crossings among 40 segments, the later rounds found more "
       "than 4248 new crossings at the rounded crossing points (nearly collinear segments keep crossing "
       "there); node on a fixed precision grid instead (snap rounding with the CertifiedFixedPrecision "
       "guarantee always completes)"},
      // The grid search: 350 segments of one line among 2,000 short ones,
      // which used to fill memory in the third round.
      {"350 nearly collinear segments in short line work",
       joined(nearly_collinear_overlaps(350, 0.3, 7), background(2000, 8)),
       "Noding validation failed between output segments 1065 and 1069: intersection "
       "(0.00000535389808586746, 0.000001606169425760238) is not an endpoint of both segments; "
       "floating-precision noding does not converge: after the first round found 13960 crossings among 2350 "
       "segments, the later rounds found more than 261960 new crossings at the rounded crossing points "
       "(nearly collinear segments keep crossing there); node on a fixed precision grid instead (snap "
       "rounding with the CertifiedFixedPrecision guarantee always completes)"},
  };
}

TEST(NodingGrowth, NearlyCollinearOverlapsFailWithTheNodingError) {
  for (const Runaway& r : runaways()) {
    SCOPED_TRACE(r.name);
    for (int threads : {1, 8}) {
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads));
      const auto noded = node_iteratively(NoderConfig{}, r.input, nullptr, nullptr);
      ASSERT_FALSE(noded);
      EXPECT_EQ(noded.error().kind, ErrorKind::NodingValidationFailure);
      EXPECT_EQ(error_to_string(noded.error()), r.error);
    }
  }
}

TEST(NodingGrowth, PipelineFailsTheSameWayAtAnyThreadCountAndBackend) {
  for (const Runaway& r : runaways()) {
    SCOPED_TRACE(r.name);
    std::string first;
    for (NodingBackend backend : {NodingBackend::Snap, NodingBackend::Advanced}) {
      for (int threads : {1, 8}) {
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads));
        PolygonizerOptions options;
        options.node_input = true;
        options.noding.backend = backend;
        const auto result = polygonize_segments(r.input, options);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, ErrorKind::NodingValidationFailure);
        const std::string text = error_to_string(result.error());
        EXPECT_NE(text.find("floating-precision noding does not converge"), std::string::npos) << text;
        EXPECT_NE(text.find("node on a fixed precision grid instead"), std::string::npos) << text;
        if (first.empty()) first = text;
        EXPECT_EQ(text, first);
      }
    }
  }
}

TEST(NodingGrowth, HonestDenseLineWorkKeepsItsResult) {
  // Each case is noded as before: the same pieces and rounds as a run whose
  // caller's own (unreachable) budget leaves the growth bound off. Lines
  // through a point that is not representable converge slowly, with later
  // rounds finding a few times the first round's crossings.
  struct Case {
    const char* name;
    std::vector<Segment> input;
    std::size_t rounds;
  };
  const std::vector<Case> cases = {
      {"400 long segments, all crossing", all_crossing(400, 11), 2},
      {"1000 lines through one representable point", lines_through_point(1000, 0.0, 0.0, 1.0, 12), 2},
      {"30 lines through nearly one point", lines_through_point(30, 0.123456789, 0.987654321, 3.7, 22), 7},
      // Later rounds find 4.6 times its 60 segments and 1770 first-round
      // crossings, the most of the stars that finish.
      {"60 lines through nearly one point", lines_through_point(60, 0.123456789, 0.987654321, 3.7, 5), 9},
      {"10 lines through nearly one point", lines_through_point(10, 0.123456789, 0.987654321, 3.7, 22), 3},
      {"30 lines through nearly (0.3, 0.7)", lines_through_point(30, 0.3, 0.7, 1.0, 13), 4},
      {"600 segments in a 1 cm square", dense_square(600, 0.01, 5), 2},
      {"1500 segments in a 1 cm square", dense_square(1500, 0.01, 6), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CrossingBudget unlimited(CrossingBudget::kUnlimited, PolygonizeError{});
    NoderConfig reference_config;
    reference_config.crossing_budget = &unlimited;
    std::vector<NodingIteration> reference_rounds;
    const auto reference = node_iteratively(reference_config, c.input, &reference_rounds, nullptr);
    ASSERT_TRUE(reference) << error_to_string(reference.error());
    EXPECT_EQ(reference_rounds.size(), c.rounds);
    for (int threads : {1, 8}) {
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads));
      std::vector<NodingIteration> rounds;
      const auto noded = node_iteratively(NoderConfig{}, c.input, &rounds, nullptr);
      ASSERT_TRUE(noded) << error_to_string(noded.error());
      EXPECT_EQ(xy_of(noded.value()), xy_of(reference.value()));
      ASSERT_EQ(rounds.size(), reference_rounds.size());
      for (std::size_t k = 0; k < rounds.size(); ++k) {
        EXPECT_EQ(rounds[k].intersections_found, reference_rounds[k].intersections_found);
        EXPECT_EQ(rounds[k].nodes_added, reference_rounds[k].nodes_added);
      }
    }
  }
}

}  // namespace
}  // namespace facetloom
