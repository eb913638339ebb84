// A bound on the work a noder may do, checked while it searches.
//
// The noder that follows a pre-snap gets line work whose crossings are
// already split points, so it finds few new ones. A tolerance far above the
// spacing of the vertices makes segments zig-zag through many vertices and
// cross each other quadratically often; the budget stops such a run before
// its split points fill memory. It counts two things, over all rounds of the
// noder, each time the search meets them:
//   - crossings: candidate pairs that give at least one split point (one
//     that is not an endpoint of both segments);
//   - pairs: candidate pairs whose closed boxes meet, the pairs the search
//     tests exactly, crossing or not. Zig-zags confined to a small cluster
//     make pieces that mostly share a vertex and do not cross, but whose
//     boxes meet in numbers that grow with the square of the cluster's
//     pieces; this count stops them.
// The budget is exceeded once either count passes its limit.
//
// The parallel passes share one budget: each task counts into its own tally
// and hands the counts over in batches. The budget is exceeded exactly when
// the full count of the search passes a limit, whichever task notices it
// first, so whether a run fails does not depend on scheduling (which of the
// two limits is noticed first may; the error names both). Once it is
// exceeded, the remaining tasks stop early.
//
// The pre-snap bounds the pieces it emits with the same budget: the pieces
// count as crossings, and the steps of its vertex searches as pairs.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "errors/error.h"

namespace facetloom {

class CrossingBudget {
 public:
  static constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max() / 2;

  // `error` is what the noder returns once the budget is exceeded. The pair
  // count is unlimited unless `pair_limit` is given.
  CrossingBudget(std::uint64_t limit, PolygonizeError error, std::uint64_t pair_limit = kUnlimited)
      : limit_(limit), pair_limit_(pair_limit), error_(std::move(error)) {}

  // Adds n crossings and p pairs whose boxes meet; false once a count so far
  // exceeds its limit.
  bool add(std::uint64_t n, std::uint64_t p = 0) {
    const std::uint64_t crossings = total_.fetch_add(n, std::memory_order_relaxed) + n;
    const std::uint64_t pairs = pairs_.fetch_add(p, std::memory_order_relaxed) + p;
    return crossings <= limit_ && pairs <= pair_limit_;
  }
  bool exceeded() const { return crossings_over() || pairs_over(); }
  std::uint64_t limit() const { return limit_; }
  std::uint64_t pair_limit() const { return pair_limit_; }
  // The counts so far: complete when the budget was not exceeded, partial
  // counts (one of them already above its limit) when it was.
  std::uint64_t total() const { return total_.load(std::memory_order_relaxed); }
  std::uint64_t pairs() const { return pairs_.load(std::memory_order_relaxed); }
  const PolygonizeError& error() const { return error_; }

 private:
  bool crossings_over() const { return total_.load(std::memory_order_relaxed) > limit_; }
  bool pairs_over() const { return pairs_.load(std::memory_order_relaxed) > pair_limit_; }

  std::atomic<std::uint64_t> total_{0};
  std::atomic<std::uint64_t> pairs_{0};
  std::uint64_t limit_;
  std::uint64_t pair_limit_;
  PolygonizeError error_;
};

// True when a budget is given and its limit is already exceeded.
inline bool budget_exceeded(const CrossingBudget* budget) { return budget != nullptr && budget->exceeded(); }

// One task's counts, handed to the shared budget every kBatch crossings or
// kPairBatch pairs, and at the end of the task. Without a budget it counts
// nothing.
class CrossingTally {
 public:
  explicit CrossingTally(CrossingBudget* budget) : budget_(budget) {}

  // Counts n crossings; false once the budget is exceeded (stop the task).
  bool count(std::uint64_t n = 1) { return budget_ == nullptr || (pending_ += n) < kBatch || flush(); }

  // Counts one pair whose boxes meet; false once the budget is exceeded.
  bool pair() { return pairs(1); }

  // Counts p pairs (or, for the pre-snap, steps of its searches); false once
  // the budget is exceeded.
  bool pairs(std::uint64_t p) { return budget_ == nullptr || (pending_pairs_ += p) < kPairBatch || flush(); }

  // Hands the pending counts over; false once the budget is exceeded.
  bool flush() {
    if (budget_ == nullptr) return true;
    const std::uint64_t n = pending_, p = pending_pairs_;
    pending_ = 0;
    pending_pairs_ = 0;
    return budget_->add(n, p);
  }

  // True when some task has already exceeded the budget.
  bool exhausted() const { return budget_exceeded(budget_); }

 private:
  static constexpr std::uint64_t kBatch = 64;
  static constexpr std::uint64_t kPairBatch = 4096;
  CrossingBudget* budget_;
  std::uint64_t pending_ = 0;
  std::uint64_t pending_pairs_ = 0;
};

}  // namespace facetloom
