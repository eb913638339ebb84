// The failure trap of the front ends: runs the core and turns any unexpected
// failure (an index out of range, a size overflow, a logic error) into the
// Panic variant with its fixed text. Memory exhaustion is not an error value:
// it ends the process.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

#include "core/expected.h"

namespace facetloom {

// Ends the process after running out of memory.
[[noreturn]] inline void abort_on_memory_exhaustion() {
  std::fputs("facetloom: memory allocation failed\n", stderr);
  std::abort();
}

// `body` returns an Expected<T>; a trapped failure returns Panic instead.
template <typename F>
auto run_trapped(F&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::bad_array_new_length&) {
    // An allocation whose size overflowed: a size overflow, not exhaustion.
    return panic_to_error();
  } catch (const std::bad_alloc&) {
    abort_on_memory_exhaustion();
  } catch (...) {
    return panic_to_error();
  }
}

}  // namespace facetloom
