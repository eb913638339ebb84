// A value computed at most once, safe to ask from several threads: the first
// asker computes it, others asking meanwhile wait, and all read the same value.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

namespace facetloom {

template <typename T>
class OnceCell {
 public:
  OnceCell() = default;
  // Moving is for building containers of records before any thread shares them.
  OnceCell(OnceCell&& other) noexcept
      : ready_(other.ready_.load(std::memory_order_relaxed)), value_(std::move(other.value_)) {}
  OnceCell& operator=(OnceCell&& other) noexcept {
    ready_.store(other.ready_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    value_ = std::move(other.value_);
    return *this;
  }

  template <typename F>
  const T& get_or_init(F&& make) {
    if (ready_.load(std::memory_order_acquire)) return *value_;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ready_.load(std::memory_order_relaxed)) {
      value_.emplace(std::forward<F>(make)());
      ready_.store(true, std::memory_order_release);
    }
    return *value_;
  }

  // The value when it has been computed, else null.
  const T* get() const { return ready_.load(std::memory_order_acquire) ? &*value_ : nullptr; }

 private:
  std::atomic<bool> ready_{false};
  std::mutex mutex_;
  std::optional<T> value_;
};

}  // namespace facetloom
