/*
 * Converts Python argument objects into native values for the binding functions. Each convert
 * function checks the kind of object it was given. On a wrong kind, fail_type sets a TypeError
 * naming the argument, the expected kind and the actual one; when the interpreter's own conversion
 * fails, fail_conversion annotates that pending error. Both then throw PythonError with the
 * exception left set, for call_wrapper to return. type_name and describe_array clear any error
 * they cause, so they never replace the one being reported.
 */
#include "python/args.h"

#include <string>

namespace facetloom::py {
namespace {

// If the type's name cannot be fetched or encoded, the text falls back to "object" and the error
// is cleared.
std::string type_name(PyObject* obj) {
  PyRef name = PyRef::steal(PyType_GetName(Py_TYPE(obj)));
  if (!name) {
    PyErr_Clear();
    return "object";
  }
  const char* text = PyUnicode_AsUTF8AndSize(name.get(), nullptr);
  if (text == nullptr) {
    PyErr_Clear();
    return "object";
  }
  return text;
}

// What an array argument actually is: its dtype and dimension count.
std::string describe_array(PyObject* obj) {
  // Falls back to "an array" when dtype or ndim cannot be read; a two-dimensional float32 array
  // reads as "2-dimensional float32 array".
  std::string out = "an array";
  PyRef dtype = PyRef::steal(PyObject_GetAttrString(obj, "dtype"));
  PyRef ndim = PyRef::steal(PyObject_GetAttrString(obj, "ndim"));
  PyRef dtype_text = dtype ? PyRef::steal(PyObject_Str(dtype.get())) : PyRef{};
  if (dtype_text && ndim) {
    const char* d = PyUnicode_AsUTF8AndSize(dtype_text.get(), nullptr);
    const long n = PyLong_AsLong(ndim.get());
    if (d != nullptr && !PyErr_Occurred()) {
      out = std::to_string(n) + "-dimensional " + d + " array";
    }
  }
  PyErr_Clear();
  return out;
}

// The message has the form "argument 'node': expected bool, got int".
[[noreturn]] void fail_type(const char* name, const std::string& expected, const std::string& got) {
  const std::string message = "argument '" + std::string(name) + "': expected " + expected + ", got " + got;
  PyErr_SetString(PyExc_TypeError, message.c_str());
  throw PythonError{};
}

// Annotates the pending conversion error with the argument's name. A
// TypeError, ValueError or OverflowError is raised again as the same class
// with the name in front of its message and the original as its cause; any
// other class (such as an encoding error) keeps its value and gains a note.
[[noreturn]] void fail_conversion(const char* name) {
  // Normalizing turns the fetched value into an exception instance so that it can carry a
  // traceback, a cause or a note; the PyRefs then own all three references.
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  if (traceback != nullptr && value != nullptr) PyException_SetTraceback(value, traceback);
  PyRef t = PyRef::steal(type), v = PyRef::steal(value), tb = PyRef::steal(traceback);
  const std::string prefix = "argument '" + std::string(name) + "'";

  // Only these three classes are rebuilt by calling the class with the prefixed message. If any
  // step fails, the error is cleared and the unannotated original is restored below.
  if (t.get() == PyExc_TypeError || t.get() == PyExc_ValueError || t.get() == PyExc_OverflowError) {
    PyRef text = v ? PyRef::steal(PyObject_Str(v.get())) : PyRef{};
    const char* original = text ? PyUnicode_AsUTF8AndSize(text.get(), nullptr) : nullptr;
    if (original != nullptr) {
      PyRef message = must_create(PyUnicode_FromFormat("%s: %s", prefix.c_str(), original), "a str");
      PyRef annotated = PyRef::steal(PyObject_CallFunctionObjArgs(t.get(), message.get(), nullptr));
      if (annotated) {
        // v is released because SetCause takes its reference; the throw follows, so the later
        // restore never sees the emptied v.
        PyException_SetCause(annotated.get(), v.release());  // steals the cause
        PyErr_SetObject(t.get(), annotated.get());
        throw PythonError{};
      }
    }
    PyErr_Clear();
  } else if (v) {
    PyRef note = PyRef::steal(PyObject_CallMethod(v.get(), "add_note", "s", ("while converting " + prefix).c_str()));
    if (!note) PyErr_Clear();
  }
  // PyErr_Restore takes over all three references, which is why each one is released.
  PyErr_Restore(t.release(), v.release(), tb.release());
  throw PythonError{};
}

}  // namespace

PyRef convert_array(PyObject* obj, const char* name, Dtype dtype) {
  // Both a wrong dtype or dimension and a non-array end here; an ndarray is described by its dtype
  // and ndim, anything else by its type name.
  if (!is_1d_array_of(obj, dtype)) {
    const std::string expected = std::string("a one-dimensional ") + dtype_name(dtype) + " NumPy array";
    fail_type(name, expected, is_ndarray(obj) ? describe_array(obj) : type_name(obj));
  }
  return PyRef::borrow(obj);
}

bool convert_bool(PyObject* obj, const char* name) {
  // A Python bool is decided by identity. A NumPy bool goes through truth testing, whose failure
  // is annotated. Anything else, such as the int 1, is a TypeError.
  if (PyBool_Check(obj)) return obj == Py_True;
  if (is_numpy_bool(obj)) {
    const int truth = PyObject_IsTrue(obj);
    if (truth < 0) fail_conversion(name);
    return truth != 0;
  }
  fail_type(name, "bool", type_name(obj));
}

double convert_double(PyObject* obj, const char* name) {
  // -1.0 is a legal value, so it signals failure only when an exception is also pending.
  const double value = PyFloat_AsDouble(obj);
  if (value == -1.0 && PyErr_Occurred()) fail_conversion(name);
  return value;
}

std::uint8_t convert_u8(PyObject* obj, const char* name) {
  // PyNumber_Index rejects floats, so 2.0 fails while a NumPy integer passes; a Python int too
  // large for long fails in PyLong_AsLong, and 256 fails the range check.
  PyRef index = PyRef::steal(PyNumber_Index(obj));
  if (!index) fail_conversion(name);
  const long value = PyLong_AsLong(index.get());
  if (value == -1 && PyErr_Occurred()) fail_conversion(name);
  if (value < 0 || value > 255) {
    PyErr_Format(PyExc_OverflowError, "argument '%s': %ld is out of range for an unsigned 8-bit integer", name,
                 value);
    throw PythonError{};
  }
  return static_cast<std::uint8_t>(value);
}

std::optional<std::string> convert_optional_str(PyObject* obj, const char* name) {
  // nullptr means the optional argument was omitted.
  if (obj == nullptr || obj == Py_None) return std::nullopt;
  if (!PyUnicode_Check(obj)) fail_type(name, "str or None", type_name(obj));
  Py_ssize_t size = 0;
  // Encoding can fail (for example on lone surrogates); that error keeps its class and gains a
  // note.
  const char* utf8 = PyUnicode_AsUTF8AndSize(obj, &size);
  if (utf8 == nullptr) fail_conversion(name);
  // The explicit size keeps embedded NUL characters.
  return std::string(utf8, static_cast<std::size_t>(size));
}

}  // namespace facetloom::py
