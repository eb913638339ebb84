// Python objects for values that recur across one result. A vertex is shared
// by every ring that meets there and a line id by every edge of its line, so
// handing out the same immutable tuple or int again spares most of the
// allocations (and later deallocations) of a large result. Each cache is a
// small direct-mapped table whose slots point at objects the cache keeps
// alive: every object it created is held until the cache is dropped, so
// replacing a slot never touches the old object. Use with the interpreter
// lock held, within one call.
#pragma once

#include "python/py_api.h"

#include <cstdint>
#include <vector>

#include "core/geometry.h"
#include "python/py_ref.h"

namespace facetloom::py {

// (x, y) or (x, y, z) tuples of floats, keyed by the bits of the values the
// stride writes, so -0.0 and +0.0 stay apart.
class VertexTupleCache {
 public:
  explicit VertexTupleCache(std::uint8_t stride);
  ~VertexTupleCache();
  VertexTupleCache(const VertexTupleCache&) = delete;
  VertexTupleCache& operator=(const VertexTupleCache&) = delete;

  // A new reference to the vertex tuple of `c`.
  PyRef get(const Coord3& c);

 private:
  struct Slot {
    std::uint64_t x = 0, y = 0, z = 0;
    PyObject* tuple = nullptr;
  };
  std::uint8_t stride_;
  std::vector<Slot> slots_;
  std::vector<PyObject*> created_;
};

// Python ints for u32 and u64 line ids.
class IntCache {
 public:
  IntCache();
  ~IntCache();
  IntCache(const IntCache&) = delete;
  IntCache& operator=(const IntCache&) = delete;

  // A new reference to the int of `value`.
  PyRef get(std::uint64_t value);

 private:
  struct Slot {
    std::uint64_t value = 0;
    PyObject* number = nullptr;
  };
  std::vector<Slot> slots_;
  std::vector<PyObject*> created_;
};

}  // namespace facetloom::py
