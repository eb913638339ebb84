// The module's two functions, as interpreter method definitions.
#pragma once

#include "python/py_api.h"

namespace facetloom::py {

PyMethodDef* polygonize_def();
PyMethodDef* polygonize_with_options_def();

}  // namespace facetloom::py
