// Keeps the interpreter's cyclic garbage collector off while a result is
// built. A large result creates millions of objects, and each few hundred
// allocations would otherwise start a collection that scans the growing heap
// again; none of those objects can be garbage before the build ends.
#pragma once

#include "python/py_api.h"

namespace facetloom::py {

class GcPause {
 public:
  GcPause() : was_enabled_(PyGC_Disable() != 0) {}
  // Puts back the state found at the start, on every path out of the build,
  // also when Python code called meanwhile changed it.
  ~GcPause() {
    if (was_enabled_) {
      PyGC_Enable();
    } else {
      PyGC_Disable();
    }
  }
  GcPause(const GcPause&) = delete;
  GcPause& operator=(const GcPause&) = delete;

 private:
  bool was_enabled_;
};

}  // namespace facetloom::py
