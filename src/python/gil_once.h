// A process-wide once-only cell for values built by Python code (classes,
// the NumPy interface, helper types).
//
// The first thread to need the value builds it while holding the interpreter
// lock. Its initialiser runs Python code, which may let the lock go (imports,
// the periodic switch of the eval loop), so another thread can arrive while
// the build is still running. That thread must not wait for the cell while
// holding the lock: the builder would then never get the lock back. It
// releases the lock, waits, and takes the lock back afterwards.
//
// A failed build leaves the cell empty, so a later call tries again.
#pragma once

#include "python/py_api.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace facetloom::py {

template <typename T>
class GilOnceCell {
 public:
  // Returns the value, building it with `init(T&) -> bool` if needed.
  // Returns nullptr with the builder's failure when the build failed in this
  // thread; `init` reports failure by returning false.
  template <typename Init>
  T* get_or_init(Init&& init) {
    for (;;) {
      int state = state_.load(std::memory_order_acquire);
      if (state == kReady) return &value_;
      if (state == kEmpty && state_.compare_exchange_strong(state, kBuilding, std::memory_order_acq_rel)) {
        const bool ok = init(value_);
        {
          std::lock_guard<std::mutex> lock(mutex_);
          state_.store(ok ? kReady : kEmpty, std::memory_order_release);
        }
        cv_.notify_all();
        if (!ok) return nullptr;
        return &value_;
      }
      // Another thread is building: wait for it without the interpreter lock.
      PyThreadState* saved = PyEval_SaveThread();
      {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return state_.load(std::memory_order_acquire) != kBuilding; });
      }
      PyEval_RestoreThread(saved);
    }
  }

  // The value, or nullptr while the cell is empty.
  T* get() { return state_.load(std::memory_order_acquire) == kReady ? &value_ : nullptr; }

 private:
  static constexpr int kEmpty = 0, kBuilding = 1, kReady = 2;
  std::atomic<int> state_{kEmpty};
  std::mutex mutex_;
  std::condition_variable cv_;
  T value_{};
};

}  // namespace facetloom::py
