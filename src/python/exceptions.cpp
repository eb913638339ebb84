/*
 * Keeps the module's exception classes in process-wide cells that are filled on first use, and
 * maps each PolygonizeError kind to a Python class and message. exception_class fills a cell
 * through GilOnceCell and throws BindingPanic when the interpreter refuses. error_to_pyerr chooses
 * the class by kind, and raise then sets the result as the pending exception. raise_panic builds
 * its own BaseException-derived class the same way and falls back to SystemError if that fails.
 */
#include "python/exceptions.h"

#include <array>
#include <utility>

#include "python/gil_once.h"
#include "python/py_ref.h"

namespace facetloom::py {
namespace {

// Indexed by the ExceptionClass value, so the order here must follow the enum's order.
constexpr std::array<const char*, kExceptionClassCount> kQualifiedNames = {
    "facetloom_core.PolygonizeTypeError",
    "facetloom_core.PolygonizeGeometryError",
    "facetloom_core.PolygonizeOptionsError",
    "facetloom_core.PolygonizeTopologyError",
};
// sizeof counts the terminating NUL, hence the minus one; "facetloom_core.PolygonizeTypeError"
// then yields "PolygonizeTypeError".
constexpr std::size_t kModulePrefixLength = sizeof("facetloom_core.") - 1;

// One cell per class; each holds one strong reference that is never released.
std::array<GilOnceCell<PyObject*>, kExceptionClassCount> g_classes;
GilOnceCell<PyObject*> g_panic_class;

// The initialiser of one class cell: derives directly from Exception, with no
// docstring and no class dictionary.
bool create_exception_type(int index, PyObject*& value) {
  // With a dotted name, the part before the last dot becomes the class's module and the rest its
  // name.
  value = PyErr_NewExceptionWithDoc(kQualifiedNames[index], nullptr, PyExc_Exception, nullptr);
  return value != nullptr;
}

}  // namespace

const char* exception_short_name(ExceptionClass cls) {
  // Points into the same string literal past the prefix, so the result lives for the whole
  // process.
  return kQualifiedNames[static_cast<int>(cls)] + kModulePrefixLength;
}

PyObject* exception_class(ExceptionClass cls) {
  const int index = static_cast<int>(cls);
  PyObject** cell =
      g_classes[index].get_or_init([index](PyObject*& value) { return create_exception_type(index, value); });
  // A null cell means the initialiser returned false, and the interpreter's pending error text is
  // folded into the panic message.
  if (cell == nullptr) {
    throw BindingPanic(std::string("could not create the exception class ") + kQualifiedNames[index] + ": " +
                       take_pending_error_text());
  }
  return *cell;
}

PyErrValue error_to_pyerr(PolygonizeError error) {
  // The text is moved out, so each switch branch calls reason at most once.
  auto reason = [&]() { return std::move(error.text); };
  switch (error.kind) {
    case ErrorKind::InvalidArgumentType:
      // Some kinds carry the full error_to_string form rather than the bare text.
      return {exception_class(ExceptionClass::TypeError), error_to_string(error)};
    case ErrorKind::InvalidGeometry:
      return {exception_class(ExceptionClass::GeometryError), reason()};
    case ErrorKind::InvalidBufferShape:
      return {exception_class(ExceptionClass::TypeError), reason()};
    case ErrorKind::UnsupportedOptionCombination:
      return {exception_class(ExceptionClass::OptionsError), reason()};
    case ErrorKind::TopologyFailure:
      return {exception_class(ExceptionClass::TopologyError), reason()};
    case ErrorKind::ZConflict:
    case ErrorKind::NodingValidationFailure:
      return {exception_class(ExceptionClass::TopologyError), error_to_string(error)};
    case ErrorKind::InternalInvariantViolation:
      return {PyExc_RuntimeError, reason()};
    case ErrorKind::ArrowError:
    case ErrorKind::NullPointer:
      return {PyExc_ValueError, reason()};
    case ErrorKind::Panic:
      return {PyExc_RuntimeError, reason()};
  }
  // Reached only for a kind value outside the enumerators.
  return {PyExc_RuntimeError, reason()};
}

void raise(const PyErrValue& err) {
  PyObject* message = PyUnicode_FromStringAndSize(err.message.data(), static_cast<Py_ssize_t>(err.message.size()));
  if (message == nullptr) return;  // the interpreter's own error stays set
  PyErr_SetObject(err.type, message);
  Py_DECREF(message);
}

void raise_panic(const std::string& message) {
  PyObject** cell = g_panic_class.get_or_init([](PyObject*& value) {
    value = PyErr_NewExceptionWithDoc(
        "facetloom_core.PanicException",
        "An unexpected failure in the facetloom binding layer, outside the polygonization core.\n\n"
        "Derived from BaseException, so `except Exception` does not catch it.",
        PyExc_BaseException, nullptr);
    return value != nullptr;
  });
  // The failed creation's error is cleared so that SetObject sets the panic message and not the
  // creation failure.
  PyObject* type = cell ? *cell : PyExc_SystemError;
  if (cell == nullptr) PyErr_Clear();
  // Decoding with "replace" turns any invalid UTF-8 bytes, such as those in an exception's what()
  // text, into replacement characters instead of failing.
  PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
  if (text == nullptr) return;
  PyErr_SetObject(type, text);
  Py_DECREF(text);
}

}  // namespace facetloom::py
