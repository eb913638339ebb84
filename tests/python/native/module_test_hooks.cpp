// A test-only extension module over the binding layer of facetloom_core. It
// reaches the paths that no input of the public functions can: every error
// variant through error_to_pyerr, a failure caught by the core's trap, and a
// failure outside it. Built only for the Python tests, never installed.
#include "python/py_api.h"

#include <chrono>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/result.h"
#include "errors/trap.h"
#include "options/options.h"
#include "polygonizer/polygonizer.h"
#include "python/call_wrapper.h"
#include "python/exceptions.h"
#include "python/gil_once.h"
#include "python/numpy_api.h"
#include "python/result_dict.h"
#include "python/segments_from_arrays.h"
#include "report/report.h"

namespace facetloom::py {
namespace {

// Builds the error named by the tuple's first item. The fields after the name depend on the
// variant. On bad input the Python error indicator is set first and then PythonError is thrown.
PolygonizeError error_from_args(PyObject* args) {
  const Py_ssize_t n = PyTuple_Size(args);
  if (n < 1) {
    PyErr_SetString(PyExc_TypeError, "raise_error needs a variant name");
    throw PythonError{};
  }
  const char* variant = PyUnicode_AsUTF8AndSize(PyTuple_GetItem(args, 0), nullptr);
  if (variant == nullptr) throw PythonError{};
  const std::string name = variant;
  // PyArg_ParseTuple reads the whole tuple, so its first "s" always receives the variant name
  // again.
  const char *a = nullptr, *b = nullptr, *c = nullptr;
  if (name == "InvalidArgumentType") {
    // a takes the name and is then overwritten by the first field, leaving a, b and c as the three
    // string fields.
    if (!PyArg_ParseTuple(args, "ssss:raise_error", &a, &a, &b, &c)) throw PythonError{};
    return PolygonizeError::invalid_argument_type(a, b, c);
  }
  if (name == "ZConflict") {
    double x = 0, y = 0;
    PyObject* ids = nullptr;
    if (!PyArg_ParseTuple(args, "sddO:raise_error", &a, &x, &y, &ids)) throw PythonError{};
    std::vector<std::uint32_t> line_ids;
    PyRef seq = checked(PySequence_List(ids));
    for (Py_ssize_t i = 0; i < PyList_Size(seq.get()); ++i) {
      // PyLong_AsUnsignedLong signals failure through the error indicator for negative, oversized
      // or non-integer items, so PyErr_Occurred is the test rather than the return value.
      const unsigned long id = PyLong_AsUnsignedLong(PyList_GetItem(seq.get(), i));
      if (PyErr_Occurred()) throw PythonError{};
      line_ids.push_back(static_cast<std::uint32_t>(id));
    }
    return PolygonizeError::z_conflict(x, y, std::move(line_ids));
  }
  if (name == "NodingValidationFailure") {
    unsigned long long first = 0, second = 0;
    if (!PyArg_ParseTuple(args, "sKKs:raise_error", &a, &first, &second, &b)) throw PythonError{};
    return PolygonizeError::noding_validation_failure(first, second, b);
  }
  // Every remaining variant takes a single message. Because this parse runs before the name is
  // matched, raise_error("Foo") fails here with a TypeError, not the ValueError below.
  if (!PyArg_ParseTuple(args, "ss:raise_error", &a, &b)) throw PythonError{};
  if (name == "InvalidGeometry") return PolygonizeError::invalid_geometry(b);
  if (name == "InvalidBufferShape") return PolygonizeError::invalid_buffer_shape(b);
  if (name == "UnsupportedOptionCombination") return PolygonizeError::unsupported_option_combination(b);
  if (name == "TopologyFailure") return PolygonizeError::topology_failure(b);
  if (name == "InternalInvariantViolation") return PolygonizeError::internal_invariant_violation(b);
  if (name == "ArrowError") return PolygonizeError::arrow_error(b);
  if (name == "NullPointer") return PolygonizeError::null_pointer(b);
  if (name == "Panic") return PolygonizeError::panic(b);
  PyErr_Format(PyExc_ValueError, "unknown variant %s", variant);
  throw PythonError{};
}

// raise_error(variant, *fields): raises what error_to_pyerr makes of it.
PyObject* raise_error(PyObject*, PyObject* args) {
  // The lambda never returns normally. After raise, the throw ends it so that call_wrapper sees a
  // failure.
  return call_wrapper([&]() -> PyRef {
    raise(error_to_pyerr(error_from_args(args)));
    throw PythonError{};
  });
}

// trapped_failure(): an unexpected failure inside the core's trap.
PyObject* trapped_failure(PyObject*, PyObject*) {
  return call_wrapper([]() -> PyRef {
    // The std::out_of_range thrown inside run_trapped comes back as the error side of out and is
    // converted like any other variant.
    Expected<PolygonizeResult> out =
        run_trapped([]() -> Expected<PolygonizeResult> { throw std::out_of_range("index 7 out of range"); });
    raise(error_to_pyerr(std::move(out).error()));
    throw PythonError{};
  });
}

// failure_outside_trap(message): an unexpected failure in the binding layer.
PyObject* failure_outside_trap(PyObject*, PyObject* args) {
  const char* message = nullptr;
  if (!PyArg_ParseTuple(args, "s:failure_outside_trap", &message)) return nullptr;
  const std::string text = message;
  // The runtime_error leaves the lambda without any trap, so only call_wrapper handles it.
  return call_wrapper([&]() -> PyRef { throw std::runtime_error(text); });
}

// ---- A PolygonizeResult from Python values, for build_result_dict.

PyRef as_list(PyObject* obj) { return checked(PySequence_List(obj)); }

// Each vertex is a sequence of up to three floats. [1, 2] fills x and y only, z keeps Coord3's
// default, and items past the third are ignored.
Ring ring_from(PyObject* obj) {
  Ring ring;
  PyRef items = as_list(obj);
  for (Py_ssize_t i = 0; i < PyList_Size(items.get()); ++i) {
    PyRef v = as_list(PyList_GetItem(items.get(), i));
    Coord3 c;
    double* fields[3] = {&c.x, &c.y, &c.z};
    for (Py_ssize_t k = 0; k < PyList_Size(v.get()) && k < 3; ++k) {
      *fields[k] = PyFloat_AsDouble(PyList_GetItem(v.get(), k));
      if (PyErr_Occurred()) throw PythonError{};
    }
    ring.push_back(c);
  }
  return ring;
}

// Each item is read as an unsigned long long and then narrowed to Id. Negative or non-integer
// items raise through the PyErr_Occurred check.
template <typename Id>
std::vector<Id> ids_from(PyObject* obj) {
  std::vector<Id> ids;
  PyRef items = as_list(obj);
  for (Py_ssize_t i = 0; i < PyList_Size(items.get()); ++i) {
    const unsigned long long v = PyLong_AsUnsignedLongLong(PyList_GetItem(items.get(), i));
    if (PyErr_Occurred()) throw PythonError{};
    ids.push_back(static_cast<Id>(v));
  }
  return ids;
}

std::vector<Ring> rings_from(PyObject* obj) {
  std::vector<Ring> rings;
  PyRef items = as_list(obj);
  for (Py_ssize_t i = 0; i < PyList_Size(items.get()); ++i) rings.push_back(ring_from(PyList_GetItem(items.get(), i)));
  return rings;
}

// polygon: (exterior, holes, exterior_ids, hole_ids, provenance or None),
// provenance: (boundary ids, profile text or None).
OutputPolygon polygon_from(PyObject* obj) {
  PyObject *exterior = nullptr, *holes = nullptr, *exterior_ids = nullptr, *hole_ids = nullptr,
           *provenance = nullptr;
  if (!PyArg_ParseTuple(obj, "OOOOO:polygon", &exterior, &holes, &exterior_ids, &hole_ids, &provenance)) {
    throw PythonError{};
  }
  OutputPolygon p;
  p.exterior = ring_from(exterior);
  p.holes = rings_from(holes);
  p.exterior_line_ids = ids_from<std::uint32_t>(exterior_ids);
  // hole_ids is a list of id lists, one per hole. Nothing compares its length with holes.
  PyRef hole_id_lists = as_list(hole_ids);
  for (Py_ssize_t i = 0; i < PyList_Size(hole_id_lists.get()); ++i) {
    p.holes_line_ids.push_back(ids_from<std::uint32_t>(PyList_GetItem(hole_id_lists.get(), i)));
  }
  // None leaves p.provenance empty, and a None profile below leaves input_profile_id at its
  // default.
  if (provenance != Py_None) {
    PyObject *ids = nullptr, *profile = nullptr;
    if (!PyArg_ParseTuple(provenance, "OO:provenance", &ids, &profile)) throw PythonError{};
    Provenance prov;
    prov.boundary_line_ids = ids_from<std::uint64_t>(ids);
    if (profile != Py_None) {
      const char* text = PyUnicode_AsUTF8AndSize(profile, nullptr);
      if (text == nullptr) throw PythonError{};
      prov.input_profile_id = text;
    }
    p.provenance = std::move(prov);
  }
  return p;
}

// result_dict(stride, polygons, dangles, cut_edges, invalid_rings, report):
// the dict build_result_dict makes of that result.
PyObject* result_dict(PyObject*, PyObject* args) {
  return call_wrapper([&]() -> PyRef {
    unsigned char stride = 2;
    PyObject *polygons = nullptr, *dangles = nullptr, *cut_edges = nullptr, *invalid_rings = nullptr;
    int with_report = 0;
    // Stride is read as an unsigned char. "p" takes the report flag by truthiness, so any truthy
    // object attaches a report.
    if (!PyArg_ParseTuple(args, "bOOOOp:result_dict", &stride, &polygons, &dangles, &cut_edges, &invalid_rings,
                          &with_report)) {
      throw PythonError{};
    }
    PolygonizeResult result;
    PyRef items = as_list(polygons);
    for (Py_ssize_t i = 0; i < PyList_Size(items.get()); ++i) {
      result.polygons.push_back(polygon_from(PyList_GetItem(items.get(), i)));
    }
    result.dangles = rings_from(dangles);
    result.cut_edges = rings_from(cut_edges);
    result.invalid_rings = rings_from(invalid_rings);
    if (with_report) result.diagnostics = create_report(4);
    return build_result_dict(std::move(result), stride);
  });
}

// segments(coords, offsets, stride, line_ids or None): the segments built
// from the buffers as (x0, y0, z0, x1, y1, z1, line_id) tuples, or the
// InvalidBufferShape error raised through error_to_pyerr.
PyObject* segments(PyObject*, PyObject* args) {
  return call_wrapper([&]() -> PyRef {
    PyObject *coords = nullptr, *offsets = nullptr, *line_ids = nullptr;
    unsigned char stride = 2;
    if (!PyArg_ParseTuple(args, "OObO:segments", &coords, &offsets, &stride, &line_ids)) throw PythonError{};
    std::vector<double> xs;
    PyRef items = as_list(coords);
    for (Py_ssize_t i = 0; i < PyList_Size(items.get()); ++i) {
      xs.push_back(PyFloat_AsDouble(PyList_GetItem(items.get(), i)));
      if (PyErr_Occurred()) throw PythonError{};
    }
    const std::vector<std::uint32_t> starts = ids_from<std::uint32_t>(offsets);
    std::vector<std::uint32_t> ids;
    // ids_span stays empty when line_ids is None. ids is declared in the same scope, so the span
    // keeps pointing at live data through the call below.
    std::optional<std::span<const std::uint32_t>> ids_span;
    if (line_ids != Py_None) {
      ids = ids_from<std::uint32_t>(line_ids);
      ids_span = ids;
    }
    Expected<std::vector<Segment>> out = segments_from_arrays(xs, starts, stride, ids_span);
    if (!out) {
      raise(error_to_pyerr(std::move(out).error()));
      throw PythonError{};
    }
    PyRef list = checked(PyList_New(0));
    for (const Segment& g : out.value()) {
      // Line ids are widened to unsigned long to match the "k" format code.
      PyRef t = checked(Py_BuildValue("(ddddddk)", g.x0, g.y0, g.z0, g.x1, g.y1, g.z1,
                                      static_cast<unsigned long>(g.line_id)));
      if (PyList_Append(list.get(), t.get()) != 0) throw PythonError{};
    }
    return list;
  });
}

// native_call_seconds(coords, offsets, line_ids or None, stride, node,
// report_mode): the wall time of the pipeline alone on the segments of
// contiguous float64 / uint32 arrays, from the call of polygonize_segments
// until its result is freed. The segments are built before the clock starts
// and no Python object is made inside the timing, so a benchmark can tell the
// binding layer's own cost from the native work of a whole call.
template <typename T>
std::span<const T> contiguous(PyObject* array, Dtype dtype, const char* name) {
  // Wrong dtype or rank gives a TypeError naming the argument. An empty array returns an empty
  // span before the contiguity check, so empty arrays pass whatever their layout. The span points
  // into the array's own memory, which the argument tuple keeps alive for the call.
  if (!is_1d_array_of(array, dtype)) {
    PyErr_Format(PyExc_TypeError, "%s must be a one-dimensional %s", name, dtype_name(dtype));
    throw PythonError{};
  }
  const ArrayMemory memory = array_memory(array);
  if (memory.length == 0) return {};
  if (!memory.readable_in_place) {
    raise_not_contiguous();
    throw PythonError{};
  }
  return {static_cast<const T*>(memory.data), memory.length};
}

PyObject* native_call_seconds(PyObject*, PyObject* args) {
  return call_wrapper([&]() -> PyRef {
    PyObject *coords = nullptr, *offsets = nullptr, *line_ids = nullptr;
    unsigned char stride = 2;
    int node = 0, report_mode = 0;
    if (!PyArg_ParseTuple(args, "OOObpp:native_call_seconds", &coords, &offsets, &line_ids, &stride, &node,
                          &report_mode)) {
      throw PythonError{};
    }
    // The NumPy C API has to be loaded before contiguous inspects any array.
    ensure_numpy();
    std::optional<std::span<const std::uint32_t>> ids;
    if (line_ids != Py_None) ids = contiguous<std::uint32_t>(line_ids, Dtype::UInt32, "line_ids");
    // C++ leaves the evaluation order of these arguments unspecified, so when coords and offsets
    // are both wrong, which TypeError is raised is not fixed. line_ids is always checked first.
    Expected<std::vector<Segment>> segments =
        segments_from_arrays(contiguous<double>(coords, Dtype::Float64, "coords"),
                             contiguous<std::uint32_t>(offsets, Dtype::UInt32, "offsets"), stride, ids);
    if (!segments) {
      raise(error_to_pyerr(std::move(segments).error()));
      throw PythonError{};
    }
    const PolygonizerOptions options = options_from_flags(node != 0, 1e-10, false, report_mode != 0);
    const auto start = std::chrono::steady_clock::now();
    bool failed = false;
    {
      Expected<PolygonizeResult> result =
          run_trapped([&] { return polygonize_segments(std::move(segments).value(), options); });
      failed = !result;
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    // Only the fact of failure is kept; the pipeline's own error is discarded and a generic
    // RuntimeError is raised.
    if (failed) {
      PyErr_SetString(PyExc_RuntimeError, "the pipeline failed on the benchmark input");
      throw PythonError{};
    }
    return checked(PyFloat_FromDouble(elapsed.count()));
  });
}

// once_probe(init): the value of a process-wide once-only cell whose
// initialiser is the Python callable `init`, run at most once successfully.
GilOnceCell<PyObject*> g_probe_cell;

PyObject* once_probe(PyObject*, PyObject* init) {
  return call_wrapper([&]() -> PyRef {
    // The initialiser stores the call's result in the slot and reports success only for a non-null
    // result. If init raises, value comes back null and the exception set by the call is the one
    // reported.
    PyObject** value = g_probe_cell.get_or_init([&](PyObject*& slot) {
      slot = PyObject_CallObject(init, nullptr);
      return slot != nullptr;
    });
    if (value == nullptr) throw PythonError{};
    // After the first successful call, every later call returns that same stored object without
    // calling init again.
    return PyRef::borrow(*value);
  });
}

// once_probe uses METH_O, so it receives the callable directly. trapped_failure uses METH_NOARGS.
// The all-null entry ends the table.
PyMethodDef g_methods[] = {
    {"once_probe", once_probe, METH_O, nullptr},
    {"segments", segments, METH_VARARGS, nullptr},
    {"native_call_seconds", native_call_seconds, METH_VARARGS, nullptr},
    {"result_dict", result_dict, METH_VARARGS, nullptr},
    {"raise_error", raise_error, METH_VARARGS, nullptr},
    {"trapped_failure", trapped_failure, METH_NOARGS, nullptr},
    {"failure_outside_trap", failure_outside_trap, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// m_size is 0, so the module keeps no per-module state; g_probe_cell is process-wide instead.
PyModuleDef g_def = {PyModuleDef_HEAD_INIT, "_facetloom_test_hooks", nullptr, 0, g_methods,
                     nullptr,               nullptr,                 nullptr, nullptr};

}  // namespace
}  // namespace facetloom::py

// The function name must be PyInit_ followed by the module name in g_def for Python to find it on
// import.
PyMODINIT_FUNC PyInit__facetloom_test_hooks() { return PyModule_Create(&facetloom::py::g_def); }
