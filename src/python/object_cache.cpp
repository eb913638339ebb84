#include "python/object_cache.h"

#include <bit>

namespace facetloom::py {
namespace {

constexpr unsigned kVertexSlotBits = 12;
constexpr unsigned kIntSlotBits = 12;

std::uint64_t bits_of(double v) { return std::bit_cast<std::uint64_t>(v); }

// Puts a new float into a new tuple, which takes the reference over.
void set_float(PyObject* tuple, Py_ssize_t index, double v) {
  if (PyTuple_SetItem(tuple, index, must_create(PyFloat_FromDouble(v), "a float").release()) != 0) {
    throw BindingPanic("could not fill a tuple");
  }
}

}  // namespace

VertexTupleCache::VertexTupleCache(std::uint8_t stride)
    : stride_(stride), slots_(std::size_t{1} << kVertexSlotBits) {}

VertexTupleCache::~VertexTupleCache() {
  for (PyObject* t : created_) Py_DECREF(t);
}

PyRef VertexTupleCache::get(const Coord3& c) {
  const std::uint64_t x = bits_of(c.x), y = bits_of(c.y), z = stride_ == 3 ? bits_of(c.z) : 0;
  const std::uint64_t h = (x * 0x9E3779B97F4A7C15ull) ^ (y * 0xC2B2AE3D27D4EB4Full) ^ (z * 0x165667B19E3779F9ull);
  Slot& slot = slots_[static_cast<std::size_t>((h ^ (h >> 29)) >> (64 - kVertexSlotBits))];
  if (slot.tuple != nullptr && slot.x == x && slot.y == y && slot.z == z) return PyRef::borrow(slot.tuple);

  PyRef t = must_create(PyTuple_New(stride_), "a tuple");
  set_float(t.get(), 0, c.x);
  set_float(t.get(), 1, c.y);
  if (stride_ == 3) set_float(t.get(), 2, c.z);
  // A tuple of floats can never be part of a reference cycle; the collector
  // would stop tracking it on its first look anyway.
  PyObject_GC_UnTrack(t.get());
  created_.push_back(t.get());
  Py_INCREF(t.get());
  slot = Slot{x, y, z, t.get()};
  return t;
}

IntCache::IntCache() : slots_(std::size_t{1} << kIntSlotBits) {}

IntCache::~IntCache() {
  for (PyObject* n : created_) Py_DECREF(n);
}

PyRef IntCache::get(std::uint64_t value) {
  Slot& slot = slots_[static_cast<std::size_t>(value & ((std::uint64_t{1} << kIntSlotBits) - 1))];
  if (slot.number != nullptr && slot.value == value) return PyRef::borrow(slot.number);
  PyRef number = must_create(PyLong_FromUnsignedLongLong(value), "an int");
  created_.push_back(number.get());
  Py_INCREF(number.get());
  slot = Slot{value, number.get()};
  return number;
}

}  // namespace facetloom::py
