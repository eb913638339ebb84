/*
 * Direct-mapped tables of Python objects: each lookup hashes its key to exactly one slot, a hit
 * returns the slot's object, and a miss creates a new object, records it in created_ and
 * overwrites the slot. An overwritten object stays alive through created_ until the destructor
 * releases each one. VertexTupleCache builds its tuples from floats taken from its own
 * ScalarCache, so vertices that share a coordinate value share its float object.
 */
#include "python/object_cache.h"

#include <bit>

#include "python/untrack.h"

namespace facetloom::py {
namespace {

// 12 bits give each table 4096 slots.
constexpr unsigned kVertexSlotBits = 12;
constexpr unsigned kScalarSlotBits = 12;

std::uint64_t bits_of(double v) { return std::bit_cast<std::uint64_t>(v); }

// Multiplies by an odd constant and folds the high bits down; callers index with the top bits of
// the result.
std::uint64_t mix(std::uint64_t h) {
  h *= 0x9E3779B97F4A7C15ull;
  return h ^ (h >> 29);
}

}  // namespace

ScalarCache::ScalarCache() : slots_(std::size_t{1} << kScalarSlotBits) {}

ScalarCache::~ScalarCache() {
  // Releases exactly the one reference that keep took over for each object.
  for (PyObject* o : created_) Py_DECREF(o);
}

PyObject* ScalarCache::keep(Slot& slot, std::uint64_t key, PyRef object) {
  created_.push_back(object.get());
  slot = Slot{key, object.release()};
  return slot.object;
}

PyObject* ScalarCache::int_of(std::uint64_t value) {
  // Line ids are mostly small and dense: their low bits spread them well.
  Slot& slot = slots_[static_cast<std::size_t>(value & ((std::uint64_t{1} << kScalarSlotBits) - 1))];
  if (slot.object != nullptr && slot.key == value) return slot.object;
  return keep(slot, value, must_create(PyLong_FromUnsignedLongLong(value), "an int"));
}

PyObject* ScalarCache::float_of(double value) {
  const std::uint64_t key = bits_of(value);
  Slot& slot = slots_[static_cast<std::size_t>(mix(key) >> (64 - kScalarSlotBits))];
  if (slot.object != nullptr && slot.key == key) return slot.object;
  return keep(slot, key, must_create(PyFloat_FromDouble(value), "a float"));
}

VertexTupleCache::VertexTupleCache(std::uint8_t stride)
    : stride_(stride), slots_(std::size_t{1} << kVertexSlotBits) {}

VertexTupleCache::~VertexTupleCache() {
  for (PyObject* t : created_) Py_DECREF(t);
}

PyObject* VertexTupleCache::get(const Coord3& c) {
  // With stride 2 the z bits are forced to 0, so 2D vertices differing only in c.z share one
  // tuple.
  const std::uint64_t x = bits_of(c.x), y = bits_of(c.y), z = stride_ == 3 ? bits_of(c.z) : 0;
  const std::uint64_t h = mix(x ^ mix(y ^ mix(z)));
  Slot& slot = slots_[static_cast<std::size_t>(h >> (64 - kVertexSlotBits))];
  // Compares bits, not values: -0.0 and +0.0 get separate tuples, and a NaN matches its own bit
  // pattern.
  if (slot.tuple != nullptr && slot.x == x && slot.y == y && slot.z == z) return slot.tuple;

  PyObject* fx = floats_.float_of(c.x);
  PyObject* fy = floats_.float_of(c.y);
  PyRef t = untracked(must_create(
      stride_ == 3 ? PyTuple_Pack(3, fx, fy, floats_.float_of(c.z)) : PyTuple_Pack(2, fx, fy), "a tuple"));
  created_.push_back(t.get());
  slot = Slot{x, y, z, t.release()};
  return slot.tuple;
}

}  // namespace facetloom::py
