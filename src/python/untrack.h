// Keeps a large result out of the cyclic garbage collector's way without
// touching the collector's process-wide state: objects that can never be part
// of a reference cycle are untracked, so the collections that run while the
// result is built, and later while it lives, do not scan them. The
// interpreter itself untracks such exact tuples, lazily, when a collection
// first meets them; doing it at once spares the collections that work.
#pragma once

#include "python/py_api.h"
#include "python/py_ref.h"

namespace facetloom::py {

// `tuple`, a new tuple the caller filled with floats, ints or untracked
// tuples, no longer tracked.
inline PyRef untracked(PyRef tuple) {
  PyObject_GC_UnTrack(tuple.get());
  return tuple;
}

// Untracks what the result type returns when it cannot hold a cycle: a tuple,
// or an instance of a tuple subclass without an instance dict (such as a named
// tuple), whose items are objects the collector does not manage or untracked
// exact tuples. An exact tuple item still tracked is judged by the same rule
// one level down and untracked when it passes (the holes of a polygon).
// Anything else the type may return stays tracked: untracking is never
// needed for correctness, only for speed.
class ResultUntracker {
 public:
  void untrack_if_acyclic(PyObject* obj);

 private:
  bool may_untrack_type(PyObject* type);

  PyRef last_type_;  // the type last judged, and its verdict
  bool last_verdict_ = false;
};

}  // namespace facetloom::py
