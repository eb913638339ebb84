// The crossing budget of the noders: what counts as a crossing, and that a
// run fails exactly when its full count exceeds the limit, at any thread
// count, and otherwise returns what it returns without a budget.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <tbb/global_control.h>

#include "errors/error.h"
#include "noding/noders.h"
#include "segment_fixtures.h"

namespace facetloom {
namespace {

constexpr std::uint64_t kUnlimited = CrossingBudget::kUnlimited;

PolygonizeError budget_error() { return PolygonizeError::topology_failure("crossing budget exceeded"); }

// What a noder returns: the segments and every counter, or the error text.
struct Outcome {
  std::vector<Segment> segments;
  std::vector<NodingIteration> iterations;
  NodingWorkStats stats;
  std::uint64_t intersections_found = 0;
  std::string error;  // empty on success
};

void expect_same_outcome(const Outcome& a, const Outcome& b) {
  EXPECT_EQ(a.error, b.error);
  ASSERT_EQ(a.segments.size(), b.segments.size());
  for (std::size_t k = 0; k < a.segments.size(); ++k) {
    const Segment& s = a.segments[k];
    const Segment& t = b.segments[k];
    ASSERT_EQ(std::tie(s.x0, s.y0, s.z0, s.x1, s.y1, s.z1, s.line_id),
              std::tie(t.x0, t.y0, t.z0, t.x1, t.y1, t.z1, t.line_id))
        << "segment " << k;
  }
  ASSERT_EQ(a.iterations.size(), b.iterations.size());
  for (std::size_t k = 0; k < a.iterations.size(); ++k) {
    EXPECT_EQ(a.iterations[k].intersections_found, b.iterations[k].intersections_found);
    EXPECT_EQ(a.iterations[k].nodes_added, b.iterations[k].nodes_added);
  }
  const auto counters = [](const NodingWorkStats& w) {
    return std::tie(w.grid_cells, w.grid_cell_entries, w.global_lines, w.candidate_pairs, w.aabb_rejections,
                    w.exact_intersection_calls, w.split_events);
  };
  EXPECT_EQ(counters(a.stats), counters(b.stats));
  EXPECT_EQ(a.intersections_found, b.intersections_found);
}

// A noder under test: runs on the segments with the given budget (or none).
using Noder = std::function<Outcome(const std::vector<Segment>&, CrossingBudget*)>;

Noder iterated(CandidateStrategy strategy, double grid_size) {
  return [=](const std::vector<Segment>& in, CrossingBudget* budget) {
    NoderConfig config;
    config.strategy = strategy;
    config.grid_size = grid_size;
    config.crossing_budget = budget;
    Outcome o;
    auto r = node_iteratively(config, in, &o.iterations, &o.stats);
    if (r) {
      o.segments = std::move(r).value();
    } else {
      o.error = error_to_string(r.error());
    }
    return o;
  };
}

Noder hot_pixels(double grid_size) {
  return [=](const std::vector<Segment>& in, CrossingBudget* budget) {
    Outcome o;
    auto r = snap_round_hot_pixels(HotPixelConfig{grid_size, ZPolicy::InterpolateAlongEdge, budget}, in);
    if (r) {
      o.segments = std::move(r->segments);
      o.stats = r->work;
      o.intersections_found = r->intersections_found;
    } else {
      o.error = error_to_string(r.error());
    }
    return o;
  };
}

// The full count of a run with a budget it cannot exceed.
// What a budget bounds in a check: its crossings or its pairs.
enum class Bounded { Crossings, Pairs };

// The full count of a run with a budget it cannot exceed.
std::uint64_t full_count(Bounded what, const Noder& noder, const std::vector<Segment>& in) {
  CrossingBudget budget(kUnlimited, budget_error(), kUnlimited);
  const Outcome o = noder(in, &budget);
  EXPECT_EQ(o.error, "");
  return what == Bounded::Crossings ? budget.total() : budget.pairs();
}

std::uint64_t count_crossings(const Noder& noder, const std::vector<Segment>& in) {
  return full_count(Bounded::Crossings, noder, in);
}

// A noder and its input for the limit checks.
struct LimitCase {
  const char* name;
  Noder noder;
  std::vector<Segment> input;
};

// At a limit of the run's full count (taken above `least`) the noder gives
// the same segments and counters as without a budget; one below, the
// budget's error, whichever task passed the limit, at 1 and 8 threads.
void expect_fails_exactly_above_the_limit(Bounded what, const LimitCase& c, std::uint64_t least) {
  SCOPED_TRACE(c.name);
  const Outcome without = c.noder(c.input, nullptr);
  ASSERT_EQ(without.error, "");
  const std::uint64_t total = full_count(what, c.noder, c.input);
  ASSERT_GT(total, least);
  const auto limited = [&](std::uint64_t limit) {
    return what == Bounded::Crossings ? CrossingBudget(limit, budget_error())
                                      : CrossingBudget(kUnlimited, budget_error(), limit);
  };
  for (int threads : {1, 8}) {
    SCOPED_TRACE(threads);
    tbb::global_control control(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads));
    EXPECT_EQ(full_count(what, c.noder, c.input), total);
    {
      CrossingBudget budget = limited(total);
      expect_same_outcome(c.noder(c.input, &budget), without);
      EXPECT_FALSE(budget.exceeded());
    }
    {
      CrossingBudget budget = limited(total - 1);
      const Outcome o = c.noder(c.input, &budget);
      EXPECT_EQ(o.error, error_to_string(budget_error()));
      EXPECT_TRUE(o.segments.empty());
      EXPECT_TRUE(budget.exceeded());
    }
  }
}

TEST(CrossingBudget, CountsPairsThatGiveSplitPoints) {
  // A pair counts once when the noder has to split at least one of its
  // segments; pairs that only share an endpoint, or repeat each other, do not.
  struct Case {
    const char* name;
    std::vector<Segment> segments;
    std::uint64_t crossings;
  };
  const std::vector<Case> cases = {
      {"proper crossing", {seg(0, 0, 4, 4, 1), seg(0, 4, 4, 0, 2)}, 1},
      {"T-junction", {seg(0, 0, 4, 0, 1), seg(2, 0, 2, 4, 2)}, 1},
      {"shared endpoint", {seg(0, 0, 4, 0, 1), seg(4, 0, 4, 4, 2)}, 0},
      {"same segment, two lines", {seg(0, 0, 4, 0, 1), seg(0, 0, 4, 0, 2)}, 0},
      {"collinear overlap", {seg(0, 0, 4, 0, 1), seg(2, 0, 6, 0, 2)}, 1},
      {"three lines crossing pairwise", {seg(0, 0, 8, 2, 1), seg(0, 2, 8, 0, 2), seg(1, -4, 3, 4, 3)}, 3},
      {"disjoint", {seg(0, 0, 1, 0, 1), seg(0, 1, 1, 1, 2)}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(count_crossings(iterated(CandidateStrategy::Auto, 0.0), c.segments), c.crossings);
    EXPECT_EQ(count_crossings(iterated(CandidateStrategy::GridSearch, 0.0), c.segments), c.crossings);
    EXPECT_EQ(count_crossings(hot_pixels(1.0), c.segments), c.crossings);
  }
}

// n random segments of length up to `length` in the unit square.
std::vector<Segment> random_segments(std::size_t n, double length, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0), d(-length, length);
  std::vector<Segment> v;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = u(rng), y = u(rng);
    v.push_back(seg(x, y, x + d(rng), y + d(rng), static_cast<std::uint32_t>(i)));
  }
  return v;
}

TEST(CrossingBudget, FailsExactlyAboveTheLimitAtAnyThreadCount) {
  const std::vector<LimitCase> cases = {
      {"brute force", iterated(CandidateStrategy::Auto, 0.0), lines_through_nearly_one_point(60, 3)},
      {"parallel brute force", iterated(CandidateStrategy::BruteForce, 1e-9), random_segments(1500, 0.1, 4)},
      {"grid search", iterated(CandidateStrategy::Auto, 0.0), random_segments(3000, 0.05, 5)},
      {"grid search on a fixed grid", iterated(CandidateStrategy::Auto, 1e-4), random_segments(3000, 0.05, 6)},
      {"hot pixels", hot_pixels(1e-6), random_segments(600, 0.1, 7)},
  };
  for (const LimitCase& c : cases) expect_fails_exactly_above_the_limit(Bounded::Crossings, c, 100);
}

// Sparse random segments with a dense cluster of short ones, which the grid
// search hands to a dense cell's leaves.
std::vector<Segment> with_dense_cluster(std::vector<Segment> v, std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.5, 0.501), d(-2e-4, 2e-4);
  for (std::size_t i = 0; i < n; ++i) {
    const double x = u(rng), y = u(rng);
    v.push_back(seg(x, y, x + d(rng), y + d(rng), static_cast<std::uint32_t>(100000 + i)));
  }
  return v;
}

TEST(CrossingBudget, CountsThePairsTheSearchTests) {
  // Without dense cells, the pairs counted are those the statistics count as
  // exact intersection calls: pairs whose boxes meet, once per cell that
  // tests them, over all rounds.
  const std::vector<LimitCase> cases = {
      {"brute force", iterated(CandidateStrategy::Auto, 0.0), random_segments(200, 0.2, 3)},
      {"parallel brute force", iterated(CandidateStrategy::BruteForce, 1e-9), random_segments(1500, 0.1, 4)},
      {"grid search", iterated(CandidateStrategy::Auto, 0.0), random_segments(3000, 0.05, 5)},
      {"grid search with global lines", iterated(CandidateStrategy::GridSearch, 0.0),
       [] {
         auto v = random_segments(3000, 0.01, 8);
         v.push_back(seg(0, 0.5, 1, 0.5001, 9001));
         v.push_back(seg(0.5, 0, 0.5001, 1, 9002));
         return v;
       }()},
      {"hot pixels", hot_pixels(1e-6), random_segments(600, 0.1, 7)},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    CrossingBudget budget(kUnlimited, budget_error(), kUnlimited);
    const Outcome o = c.noder(c.input, &budget);
    ASSERT_EQ(o.error, "");
    EXPECT_GT(budget.pairs(), 0u);
    EXPECT_EQ(budget.pairs(), o.stats.exact_intersection_calls);
  }
}

TEST(CrossingBudget, FailsExactlyAboveThePairLimitAtAnyThreadCount) {
  const std::vector<LimitCase> cases = {
      {"brute force", iterated(CandidateStrategy::Auto, 0.0), lines_through_nearly_one_point(60, 3)},
      {"parallel brute force", iterated(CandidateStrategy::BruteForce, 1e-9), random_segments(1500, 0.1, 4)},
      {"grid search", iterated(CandidateStrategy::Auto, 0.0), random_segments(3000, 0.05, 5)},
      {"grid search with a dense cell", iterated(CandidateStrategy::Auto, 0.0),
       with_dense_cluster(random_segments(3000, 0.02, 10), 3000, 11)},
      {"hot pixels", hot_pixels(1e-6), random_segments(600, 0.1, 7)},
  };
  for (const LimitCase& c : cases) expect_fails_exactly_above_the_limit(Bounded::Pairs, c, 1000);
}

TEST(CrossingBudget, StopsTheSearchSoonAfterTheLimit) {
  // 300 lines through nearly one point cross about 45,000 times in their
  // first round; with a limit of 1,000 the search stops long before that.
  const auto input = lines_through_nearly_one_point(300, 9);
  for (int threads : {1, 8}) {
    SCOPED_TRACE(threads);
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads));
    CrossingBudget budget(1000, budget_error());
    const Outcome o = iterated(CandidateStrategy::Auto, 0.0)(input, &budget);
    EXPECT_EQ(o.error, error_to_string(budget_error()));
    EXPECT_GT(budget.total(), 1000u);
    EXPECT_LT(budget.total(), 10000u);
  }
}

}  // namespace
}  // namespace facetloom
