// The NumPy side of the binding layer: loading NumPy's C interface once,
// read-only borrows of one-dimensional input arrays, and arrays that take over
// a native buffer without copying it.
#pragma once

#include "python/py_api.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "python/py_ref.h"

namespace facetloom::py {

enum class Dtype { Float64, UInt32 };

// Loads NumPy's C interface on first use (process-wide, kept for good).
// A failure to load it is not recoverable: throws BindingPanic.
void ensure_numpy();

// True when `obj` is a NumPy array (or subclass instance) with one dimension
// and a dtype equivalent to `dtype`. Loads NumPy first.
bool is_1d_array_of(PyObject* obj, Dtype dtype);

// True when `obj` is a NumPy array of any shape and dtype.
bool is_ndarray(PyObject* obj);

// "float64 array" style description of what `obj` is, for conversion errors.
const char* dtype_name(Dtype dtype);

// True when `obj` is a NumPy boolean scalar.
bool is_numpy_bool(PyObject* obj);

// The element memory of a borrowed array, as far as its layout allows.
struct ArrayMemory {
  const void* data = nullptr;
  std::size_t length = 0;
  // Contiguous (C or Fortran flag), unit step forward, aligned, with data.
  bool readable_in_place = false;
};

// The memory of an array already checked by is_1d_array_of.
ArrayMemory array_memory(PyObject* array);

// Raises the TypeError of an array whose memory cannot be read in place.
void raise_not_contiguous();

// New one-dimensional arrays that take over `values` without copying; the
// buffer lives in an owner object that is the array's base.
PyRef float64_array_from(std::vector<double>&& values);
PyRef uint32_array_from(std::vector<std::uint32_t>&& values);

}  // namespace facetloom::py
