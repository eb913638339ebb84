// A bound on the crossings a noder may find, checked while it collects them.
//
// The noder that follows a pre-snap gets line work whose crossings are
// already split points, so it finds few new ones. A tolerance far above the
// spacing of the vertices makes segments zig-zag through many vertices and
// cross each other quadratically often; the budget stops such a run before
// its split points fill memory. A crossing is a candidate pair that gives at
// least one split point (one that is not an endpoint of both segments),
// counted each time the search reports it, over all rounds of the noder.
//
// The parallel passes share one budget: each task counts into its own tally
// and hands the count over in batches. The budget is exceeded exactly when
// the full count of the search passes the limit, whichever task notices it
// first, so whether a run fails does not depend on scheduling; once it is
// exceeded, the remaining tasks stop early.
//
// The pre-snap bounds the pieces it emits with the same budget.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include "errors/error.h"

namespace facetloom {

class CrossingBudget {
 public:
  // `error` is what the noder returns once the budget is exceeded.
  CrossingBudget(std::uint64_t limit, PolygonizeError error) : limit_(limit), error_(std::move(error)) {}

  // Adds n crossings; false once the total counted so far exceeds the limit.
  bool add(std::uint64_t n) { return total_.fetch_add(n, std::memory_order_relaxed) + n <= limit_; }
  bool exceeded() const { return total_.load(std::memory_order_relaxed) > limit_; }
  std::uint64_t limit() const { return limit_; }
  // The count so far: complete when the budget was not exceeded, a partial
  // count (already above the limit) when it was.
  std::uint64_t total() const { return total_.load(std::memory_order_relaxed); }
  const PolygonizeError& error() const { return error_; }

 private:
  std::atomic<std::uint64_t> total_{0};
  std::uint64_t limit_;
  PolygonizeError error_;
};

// True when a budget is given and its limit is already exceeded.
inline bool budget_exceeded(const CrossingBudget* budget) { return budget != nullptr && budget->exceeded(); }

// One task's count of crossings, handed to the shared budget every kBatch
// crossings and at the end of the task. Without a budget it counts nothing.
class CrossingTally {
 public:
  explicit CrossingTally(CrossingBudget* budget) : budget_(budget) {}

  // Counts n crossings; false once the budget is exceeded (stop the task).
  bool count(std::uint64_t n = 1) { return budget_ == nullptr || (pending_ += n) < kBatch || flush(); }

  // Hands the pending count over; false once the budget is exceeded.
  bool flush() {
    if (budget_ == nullptr) return true;
    const std::uint64_t n = pending_;
    pending_ = 0;
    return budget_->add(n);
  }

  // True when some task has already exceeded the budget.
  bool exhausted() const { return budget_exceeded(budget_); }

 private:
  static constexpr std::uint64_t kBatch = 64;
  CrossingBudget* budget_;
  std::uint64_t pending_ = 0;
};

}  // namespace facetloom
