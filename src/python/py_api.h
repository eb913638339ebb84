// The one include of the interpreter's C API: the limited, version-stable
// subset of Python 3.11, so one build serves every later interpreter.
#pragma once

#ifndef Py_LIMITED_API
#define Py_LIMITED_API 0x030B0000
#endif
#define PY_SSIZE_T_CLEAN
#include <Python.h>
