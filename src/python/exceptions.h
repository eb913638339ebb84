// The module's four exception classes, the binding layer's panic exception,
// and error_to_pyerr, the one place where a PolygonizeError becomes a Python
// exception.
#pragma once

#include "python/py_api.h"

#include <string>

#include "errors/error.h"

namespace facetloom::py {

enum class ExceptionClass { TypeError = 0, GeometryError, OptionsError, TopologyError };
inline constexpr int kExceptionClassCount = 4;

// The short name ("PolygonizeTypeError", ...) of a class.
const char* exception_short_name(ExceptionClass cls);

// The process-wide class object (borrowed; the cell keeps it alive for good).
// Built on first need. A refusal by the interpreter is not recoverable and
// throws BindingPanic.
PyObject* exception_class(ExceptionClass cls);

// A Python exception value: its class (borrowed) and its one message.
struct PyErrValue {
  PyObject* type = nullptr;
  std::string message;
};

// Consumes the error; chooses the class by variant alone.
PyErrValue error_to_pyerr(PolygonizeError error);

// Sets the exception as the pending Python error (message built here).
void raise(const PyErrValue& err);

// Sets the binding layer's panic exception (derived from BaseException).
void raise_panic(const std::string& message);

}  // namespace facetloom::py
