// The Python value of a successful call: flat NumPy arrays, SimplePolygon
// objects, the unused line work as tuples and the parsed report.
#pragma once

#include "python/py_api.h"

#include <cstdint>

#include "core/result.h"
#include "python/py_ref.h"

namespace facetloom::py {

// Consumes the result. A Python exception raised while building (the imports,
// SimplePolygon, json.loads, an insertion) throws PythonError; no partial
// dict is ever returned.
PyRef build_result_dict(PolygonizeResult result, std::uint8_t stride);

}  // namespace facetloom::py
