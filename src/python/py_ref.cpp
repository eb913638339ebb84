/*
 * Turns interpreter failures into C++ exception text: must_create panics when an object cannot be
 * created, and take_pending_error_text reads the pending exception as "Class: message" and clears
 * it.
 */
#include "python/py_ref.h"

namespace facetloom::py {

PyRef must_create(PyObject* obj, const char* what) {
  if (obj == nullptr) {
    // The pending error is consumed into the message, so the interpreter holds no exception when
    // BindingPanic is thrown.
    throw BindingPanic(std::string("could not create ") + what + ": " + take_pending_error_text());
  }
  return PyRef::steal(obj);
}

std::string take_pending_error_text() {
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  if (type == nullptr) return "no Python error set";
  // Normalising makes value an exception instance, whose str gives the message.
  PyErr_NormalizeException(&type, &value, &traceback);
  PyRef t = PyRef::steal(type), v = PyRef::steal(value), tb = PyRef::steal(traceback);
  std::string text = "unknown error";
  if (PyObject* name = PyObject_GetAttrString(type, "__name__")) {
    if (const char* s = PyUnicode_AsUTF8AndSize(name, nullptr)) text = s;
    Py_DECREF(name);
  }
  if (v) {
    if (PyObject* str = PyObject_Str(v.get())) {
      Py_ssize_t n = 0;
      // An empty message leaves the class name alone, e.g. "KeyError" with no colon.
      if (const char* s = PyUnicode_AsUTF8AndSize(str, &n); s && n > 0) text += ": " + std::string(s, n);
      Py_DECREF(str);
    }
  }
  // Clears any error raised by the attribute or str lookups themselves.
  PyErr_Clear();
  return text;
}

}  // namespace facetloom::py
