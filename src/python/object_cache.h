// Python objects for values that recur across one result. A vertex is shared
// by every ring that meets there, a line id by every edge of its line, and a
// coordinate value by every vertex on the same grid line, so handing out the
// same immutable object again spares most of the allocations (and later
// deallocations) of a large result. Each cache is a small direct-mapped table
// whose slots point at objects the cache keeps alive: every object it created
// is held until the cache is dropped, so replacing a slot never touches the
// old object. Use with the interpreter lock held, within one call.
#pragma once

#include "python/py_api.h"

#include <cstdint>
#include <vector>

#include "core/geometry.h"
#include "python/py_ref.h"

namespace facetloom::py {

// Ints or floats keyed by one 64-bit value; one cache holds one of the two.
class ScalarCache {
 public:
  ScalarCache();
  ~ScalarCache();
  ScalarCache(const ScalarCache&) = delete;
  ScalarCache& operator=(const ScalarCache&) = delete;

  // The int of `value`: a borrowed reference, valid while the cache lives.
  PyObject* int_of(std::uint64_t value);
  // The float of `value`, told apart by its bits, so -0.0 and +0.0 stay
  // apart: a borrowed reference, valid while the cache lives.
  PyObject* float_of(double value);

 private:
  struct Slot {
    std::uint64_t key = 0;
    PyObject* object = nullptr;
  };
  PyObject* keep(Slot& slot, std::uint64_t key, PyRef object);

  std::vector<Slot> slots_;
  std::vector<PyObject*> created_;
};

// (x, y) or (x, y, z) tuples of floats, keyed by the bits of the values the
// stride writes.
class VertexTupleCache {
 public:
  explicit VertexTupleCache(std::uint8_t stride);
  ~VertexTupleCache();
  VertexTupleCache(const VertexTupleCache&) = delete;
  VertexTupleCache& operator=(const VertexTupleCache&) = delete;

  // The vertex tuple of `c`: a borrowed reference, valid while the cache
  // lives.
  PyObject* get(const Coord3& c);

 private:
  struct Slot {
    std::uint64_t x = 0, y = 0, z = 0;
    PyObject* tuple = nullptr;
  };
  std::uint8_t stride_;
  std::vector<Slot> slots_;
  std::vector<PyObject*> created_;
  ScalarCache floats_;
};

}  // namespace facetloom::py
