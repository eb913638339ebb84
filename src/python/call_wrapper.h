// The boundary between the interpreter and a function body.
#pragma once

#include "python/py_api.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

#include "python/exceptions.h"
#include "python/py_ref.h"

namespace facetloom::py {

// Runs a body that returns a PyRef. A Python exception set by the body is
// raised as it is; any other failure that nothing inside the body trapped
// becomes the panic exception. Memory exhaustion ends the process. No C++
// exception leaves here.
template <typename Body>
PyObject* call_wrapper(Body&& body) noexcept {
  try {
    return body().release();
  } catch (const PythonError&) {
    if (!PyErr_Occurred()) raise_panic("a failure was reported without a Python exception");
    return nullptr;
  } catch (const std::bad_alloc&) {
    std::fputs("facetloom: out of memory\n", stderr);
    std::abort();
  } catch (const std::exception& e) {
    raise_panic(e.what());
    return nullptr;
  } catch (...) {
    raise_panic("an unexpected failure occurred in the facetloom binding layer");
    return nullptr;
  }
}

}  // namespace facetloom::py
