// The failure trap of the front ends: runs the core and turns any unexpected
// failure into the Panic variant. Memory exhaustion is not an error value:
// it ends the process.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

#include "core/expected.h"

namespace facetloom {

template <typename F>
auto run_trapped(F&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    std::fputs("facetloom: out of memory\n", stderr);
    std::abort();
  } catch (...) {
    return panic_to_error();
  }
}

}  // namespace facetloom
