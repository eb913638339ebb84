// Conversion of Python arguments to native values. Each conversion that fails
// sets its exception annotated with the argument's name and throws
// PythonError; the exception class is the conversion's own.
#pragma once

#include "python/py_api.h"

#include <cstdint>
#include <optional>
#include <string>

#include "python/numpy_api.h"
#include "python/py_ref.h"

namespace facetloom::py {

// A one-dimensional NumPy array of the dtype (or an equivalent one),
// borrowed for the call: a new reference, never written to.
PyRef convert_array(PyObject* obj, const char* name, Dtype dtype);

// True, False or a NumPy boolean scalar; nothing else.
bool convert_bool(PyObject* obj, const char* name);

// Anything the interpreter converts to a C double.
double convert_double(PyObject* obj, const char* name);

// An integer (or index-convertible object) from 0 to 255.
std::uint8_t convert_u8(PyObject* obj, const char* name);

// None gives no text; a str gives its UTF-8 encoding.
std::optional<std::string> convert_optional_str(PyObject* obj, const char* name);

}  // namespace facetloom::py
