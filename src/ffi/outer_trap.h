// The outer failure trap of the C exports: whatever escapes an export's body
// becomes status 99, so no C++ exception ever crosses the C boundary.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

#include "ffi/status.h"

namespace facetloom {

[[noreturn]] inline void ffi_fatal(const char* what) {
  std::fprintf(stderr, "facetloom: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

// Runs `body` (returning FfiStatus). A failure that escapes it is released by
// the catch and gives kStatusEscapedFailure. An allocation whose size
// overflowed is such a failure; memory exhaustion and foreign exceptions (not
// raised by C++ code) end the process instead.
template <typename F>
FfiStatus outer_trap(F&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_array_new_length&) {
    return kStatusEscapedFailure;
  } catch (const std::bad_alloc&) {
    ffi_fatal("out of memory");
  } catch (...) {
    // A foreign exception cannot be held as an exception_ptr.
    if (!std::current_exception()) ffi_fatal("foreign exception reached the C interface");
    return kStatusEscapedFailure;
  }
}

}  // namespace facetloom
