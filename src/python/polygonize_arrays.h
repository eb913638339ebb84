// The shared core of both Python functions: buffer checks, segment building,
// the pipeline run and the conversion of its outcome.
#pragma once

#include "python/py_api.h"

#include <cstdint>

#include "options/options.h"
#include "python/py_ref.h"

namespace facetloom::py {

// `coords`, `offsets` and `line_ids` (or nullptr) are borrowed arrays already
// converted by the argument layer. Returns the result dict; a failure throws
// PythonError with the exception set.
PyRef polygonize_arrays(PyObject* coords, PyObject* offsets, std::uint8_t stride, PolygonizerOptions options,
                        PyObject* line_ids);

}  // namespace facetloom::py
