// Keeps the interpreter's cyclic garbage collector off while a result is
// built. A large result creates millions of objects, and each few hundred
// allocations would otherwise start a collection that scans the growing heap
// again; none of those objects can be garbage before the build ends.
#pragma once

#include "python/py_api.h"

namespace facetloom::py {

// Builds on several threads overlap when Python code run by one build lets
// the interpreter lock go, so the pauses nest process-wide: the first one in
// notes the collector's state and turns it off, the last one out puts that
// state back, also when Python code run meanwhile changed it. Construct and
// destroy with the interpreter lock held, which guards the count.
class GcPause {
 public:
  GcPause() {
    if (depth_++ == 0) was_enabled_ = PyGC_Disable() != 0;
  }
  ~GcPause() {
    if (--depth_ != 0) return;
    if (was_enabled_) {
      PyGC_Enable();
    } else {
      PyGC_Disable();
    }
  }
  GcPause(const GcPause&) = delete;
  GcPause& operator=(const GcPause&) = delete;

 private:
  static inline int depth_ = 0;
  static inline bool was_enabled_ = false;
};

}  // namespace facetloom::py
