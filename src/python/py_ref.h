// Owned references and the two C++ exceptions that carry a failure from deep
// inside the binding code up to the call wrapper.
#pragma once

#include "python/py_api.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace facetloom::py {

// A Python exception is already set; the wrapper returns NULL to raise it.
struct PythonError {};

// A failure that nothing inside the function traps (an object the interpreter
// could not create, a broken invariant): raised as the panic exception.
struct BindingPanic : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Owns one strong reference.
class PyRef {
 public:
  PyRef() = default;
  static PyRef steal(PyObject* obj) { return PyRef(obj); }
  static PyRef borrow(PyObject* obj) {
    Py_XINCREF(obj);
    return PyRef(obj);
  }
  PyRef(const PyRef&) = delete;
  PyRef& operator=(const PyRef&) = delete;
  PyRef(PyRef&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
  PyRef& operator=(PyRef&& other) noexcept {
    if (this != &other) {
      Py_XDECREF(obj_);
      obj_ = std::exchange(other.obj_, nullptr);
    }
    return *this;
  }
  ~PyRef() { Py_XDECREF(obj_); }

  PyObject* get() const { return obj_; }
  PyObject* release() { return std::exchange(obj_, nullptr); }
  explicit operator bool() const { return obj_ != nullptr; }

 private:
  explicit PyRef(PyObject* obj) : obj_(obj) {}
  PyObject* obj_ = nullptr;
};

// Takes a new reference from an interpreter call that can fail only when a
// basic object cannot be created; such a failure is not recoverable.
PyRef must_create(PyObject* obj, const char* what);

// Takes a new reference from a call whose Python error is passed on as is.
inline PyRef checked(PyObject* obj) {
  if (obj == nullptr) throw PythonError{};
  return PyRef::steal(obj);
}

// The pending Python exception's text ("Class: message"); clears it.
std::string take_pending_error_text();

}  // namespace facetloom::py
