// The extension module facetloom_core: multi-phase initialisation with one
// execution step that adds the four exception classes and the two functions.
#include "python/py_api.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

#include "python/exceptions.h"
#include "python/functions.h"
#include "python/py_ref.h"

namespace facetloom::py {
namespace {

// Adds `obj` to the module under `name` and appends the name to __all__.
// Never steals the reference: the module takes its own, so the process-wide
// classes stay alive when a module object is collected.
void module_add(PyObject* module, const char* name, PyObject* obj) {
  PyRef all = PyRef::steal(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw PythonError{};
    PyErr_Clear();
    all = must_create(PyList_New(0), "a list");
    if (PyObject_SetAttrString(module, "__all__", all.get()) != 0) throw PythonError{};
  }
  if (!PyList_Check(all.get())) {
    PyErr_SetString(PyExc_TypeError, "module attribute '__all__' cannot be converted to 'list'");
    throw PythonError{};
  }
  PyRef name_object = must_create(PyUnicode_FromString(name), "a str");
  if (PyList_Append(all.get(), name_object.get()) != 0) {
    throw BindingPanic("could not append to the module's __all__: " + take_pending_error_text());
  }
  if (PyObject_SetAttrString(module, name, obj) != 0) throw PythonError{};
}

void add_function(PyObject* module, PyMethodDef* def) {
  PyRef module_name = checked(PyModule_GetNameObject(module));
  PyRef function = checked(PyCFunction_NewEx(def, module, module_name.get()));
  module_add(module, def->ml_name, function.get());
}

void exec_steps(PyObject* module) {
  if (!PyModule_Check(module)) {
    PyErr_SetString(PyExc_TypeError, "object cannot be converted to 'module'");
    throw PythonError{};
  }
  for (int i = 0; i < kExceptionClassCount; ++i) {
    const auto cls = static_cast<ExceptionClass>(i);
    module_add(module, exception_short_name(cls), exception_class(cls));
  }
  add_function(module, polygonize_def());
  add_function(module, polygonize_with_options_def());
}

int module_exec(PyObject* module) noexcept {
  try {
    exec_steps(module);
    return 0;
  } catch (const PythonError&) {
    if (!PyErr_Occurred()) raise_panic("module set-up failed without a Python exception");
  } catch (const std::bad_alloc&) {
    std::fputs("facetloom: out of memory\n", stderr);
    std::abort();
  } catch (const std::exception& e) {
    raise_panic(e.what());
  } catch (...) {
    raise_panic("an unexpected failure occurred while setting up facetloom_core");
  }
  return -1;
}

PyModuleDef_Slot g_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
    {0, nullptr},
};

PyModuleDef g_module_def = {
    PyModuleDef_HEAD_INIT,
    "facetloom_core",
    "",
    0,
    nullptr,
    g_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace facetloom::py

PyMODINIT_FUNC PyInit_facetloom_core() { return PyModuleDef_Init(&facetloom::py::g_module_def); }
