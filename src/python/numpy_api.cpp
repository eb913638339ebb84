/*
 * Loads NumPy's C interface once per process, inspects borrowed input arrays, and wraps moved-in
 * vectors as result arrays without copying them. A result array points straight at a vector's
 * storage; that vector lives in a type-erased holder owned by an instance of a private heap type,
 * which is set as the array's base, so the storage is freed when the last array over it is
 * released. The loaded flag and the owner type each sit in a GilOnceCell. The public checks call
 * ensure_numpy before any NumPy macro, because those macros go through the function table that
 * _import_array fills.
 */
#include "python/numpy_api.h"

// Names the table of NumPy functions that _import_array fills; this file defines it, and every
// NumPy call here goes through it.
#define PY_ARRAY_UNIQUE_SYMBOL facetloom_numpy_api
// Hides the NumPy interface deprecated as of NumPy 2.0.
#define NPY_NO_DEPRECATED_API NPY_2_0_API_VERSION
#include <numpy/arrayobject.h>

#include <memory>
#include <string>
#include <utility>

#include "python/gil_once.h"

namespace facetloom::py {
namespace {

// Holds true once the import succeeded; a failed import leaves the cell empty, so the next call
// tries again.
GilOnceCell<bool> g_numpy_loaded;
// Holds a strong reference to the owner type, kept for the rest of the process.
GilOnceCell<PyObject*> g_owner_type;

// Type-erased owner of a native buffer.
struct BufferHolder {
  // Virtual so that deleting through the base pointer in owner_dealloc destroys the right
  // std::vector<T>.
  virtual ~BufferHolder() = default;
};
template <typename T>
struct VectorHolder final : BufferHolder {
  explicit VectorHolder(std::vector<T>&& v) : values(std::move(v)) {}
  std::vector<T> values;
};

// The base object of every result array: frees the buffer when the last
// array over it goes away.
struct BufferOwner {
  PyObject_HEAD
  BufferHolder* holder;
};

// Frees the holder, then the object, and only then drops the instance's reference to its heap
// type; the type is read first because self is gone after free_fn.
void owner_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  delete reinterpret_cast<BufferOwner*>(self)->holder;
  reinterpret_cast<BufferOwner*>(self)->holder = nullptr;
  // The limited API hides the type's fields, so tp_free is looked up by slot.
  auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_fn(self);
  Py_DECREF(type);
}

PyType_Slot g_owner_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(owner_dealloc)},
    {Py_tp_doc, const_cast<char*>("Owns the native buffer of a facetloom result array.")},
    {0, nullptr},
};

// Instantiation from Python is disallowed, so every owner comes from array_from through tp_alloc.
PyType_Spec g_owner_spec = {
    "facetloom_core._BufferOwner",
    static_cast<int>(sizeof(BufferOwner)),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    g_owner_slots,
};

PyTypeObject* owner_type() {
  PyObject** cell = g_owner_type.get_or_init([](PyObject*& value) {
    value = PyType_FromSpec(&g_owner_spec);
    return value != nullptr;
  });
  // A failed type build is not recoverable: the pending error becomes the panic's text.
  if (cell == nullptr) throw BindingPanic("could not create the buffer owner type: " + take_pending_error_text());
  return reinterpret_cast<PyTypeObject*>(*cell);
}

int type_number(Dtype dtype) { return dtype == Dtype::Float64 ? NPY_FLOAT64 : NPY_UINT32; }

template <typename T>
PyRef array_from(std::vector<T>&& values, Dtype dtype) {
  ensure_numpy();
  npy_intp dims[1] = {static_cast<npy_intp>(values.size())};
  // An empty result needs no owner: NumPy allocates a zero-length array itself, and the empty
  // vector is simply dropped.
  if (values.empty()) return must_create(PyArray_SimpleNew(1, dims, type_number(dtype)), "an empty array");

  PyTypeObject* type = owner_type();
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  PyRef owner = must_create(alloc(type, 0), "a buffer owner");
  // The holder is attached right after the owner exists, so if PyArray_New fails the owner's
  // release deletes it through owner_dealloc; tp_alloc zero-fills, so holder starts null.
  auto* holder = new VectorHolder<T>(std::move(values));
  reinterpret_cast<BufferOwner*>(owner.get())->holder = holder;

  PyRef array = must_create(PyArray_New(&PyArray_Type, 1, dims, type_number(dtype), nullptr, holder->values.data(),
                                        0, NPY_ARRAY_CARRAY, nullptr),
                            "an array over a result buffer");
  // Takes the owner reference over, also when it fails.
  if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array.get()), owner.release()) != 0) {
    // The owner reference was already taken over; only the array is released here, by its PyRef.
    throw BindingPanic("could not attach a buffer owner: " + take_pending_error_text());
  }
  return array;
}

}  // namespace

void ensure_numpy() {
  bool* loaded = g_numpy_loaded.get_or_init([](bool& value) {
    value = _import_array() >= 0;
    return value;
  });
  if (loaded == nullptr) throw BindingPanic("could not load the NumPy C interface: " + take_pending_error_text());
}

bool is_1d_array_of(PyObject* obj, Dtype dtype) {
  ensure_numpy();
  if (!PyArray_Check(obj)) return false;
  auto* array = reinterpret_cast<PyArrayObject*>(obj);
  if (PyArray_NDIM(array) != 1) return false;
  // PyArray_DescrFromType returns a new reference, released once the comparison is done;
  // equivalent descriptors pass, not only identical ones.
  PyArray_Descr* wanted = PyArray_DescrFromType(type_number(dtype));
  const bool same = PyArray_EquivTypes(PyArray_DESCR(array), wanted) != 0;
  Py_DECREF(wanted);
  return same;
}

bool is_ndarray(PyObject* obj) {
  ensure_numpy();
  return PyArray_Check(obj);
}

const char* dtype_name(Dtype dtype) { return dtype == Dtype::Float64 ? "float64" : "uint32"; }

bool is_numpy_bool(PyObject* obj) {
  ensure_numpy();
  return PyArray_IsScalar(obj, Bool);
}

// Does not load NumPy itself: callers pass arrays already checked by is_1d_array_of, which did.
ArrayMemory array_memory(PyObject* obj) {
  auto* array = reinterpret_cast<PyArrayObject*>(obj);
  ArrayMemory memory;
  memory.data = PyArray_DATA(array);
  memory.length = static_cast<std::size_t>(PyArray_DIM(array, 0));
  const int flags = PyArray_FLAGS(array);
  const bool contiguous = (flags & (NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_F_CONTIGUOUS)) != 0;
  const bool aligned = (flags & NPY_ARRAY_ALIGNED) != 0;
  // A reversed or stepped view is read element by element forward from its
  // data pointer, so only a step of exactly one element is safe; NumPy flags
  // a one-element view contiguous whatever its step, which is harmless.
  const bool unit_step = memory.length <= 1 || PyArray_STRIDE(array, 0) == PyArray_ITEMSIZE(array);
  // An empty array may have no data pointer, so it is never readable in place; callers let length
  // 0 pass before looking at this flag.
  memory.readable_in_place = contiguous && aligned && unit_step && memory.data != nullptr;
  return memory;
}

// Only sets the exception; the caller throws PythonError.
void raise_not_contiguous() {
  PyErr_SetString(PyExc_TypeError, "The given array is not contiguous or is misaligned");
}

PyRef float64_array_from(std::vector<double>&& values) { return array_from(std::move(values), Dtype::Float64); }
PyRef uint32_array_from(std::vector<std::uint32_t>&& values) { return array_from(std::move(values), Dtype::UInt32); }

}  // namespace facetloom::py
