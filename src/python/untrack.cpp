#include "python/untrack.h"

namespace facetloom::py {
namespace {

// Whether the tuple (or tuple subclass instance) `t` holds nothing a cycle can
// pass through; tracked exact tuple items are judged `depth` levels down and
// untracked when they pass.
bool holds_only_atoms(PyObject* t, int depth) {
  const Py_ssize_t n = PyTuple_Size(t);
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PyTuple_GetItem(t, i);
    if (item == nullptr || !PyType_IS_GC(Py_TYPE(item))) continue;
    if (!PyTuple_CheckExact(item)) return false;
    if (!PyObject_GC_IsTracked(item)) continue;
    if (depth == 0 || !holds_only_atoms(item, depth - 1)) return false;
    PyObject_GC_UnTrack(item);
  }
  return true;
}

}  // namespace

bool ResultUntracker::may_untrack_type(PyObject* type) {
  if (last_type_.get() == type) return last_verdict_;
  bool verdict = false;
  if (type == reinterpret_cast<PyObject*>(&PyTuple_Type)) {
    verdict = true;
  } else if (PyType_FastSubclass(reinterpret_cast<PyTypeObject*>(type), Py_TPFLAGS_TUPLE_SUBCLASS)) {
    // A tuple subclass can add no slots, only an instance dict, which could
    // hold anything.
    if (PyObject* offset = PyObject_GetAttrString(type, "__dictoffset__")) {
      verdict = PyLong_Check(offset) && PyLong_AsSsize_t(offset) == 0;
      Py_DECREF(offset);
    }
    if (PyErr_Occurred()) PyErr_Clear();
  }
  last_type_ = PyRef::borrow(type);
  last_verdict_ = verdict;
  return verdict;
}

void ResultUntracker::untrack_if_acyclic(PyObject* obj) {
  if (!PyObject_GC_IsTracked(obj)) return;
  if (!may_untrack_type(reinterpret_cast<PyObject*>(Py_TYPE(obj)))) return;
  if (holds_only_atoms(obj, 1)) PyObject_GC_UnTrack(obj);
}

}  // namespace facetloom::py
