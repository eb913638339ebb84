#include "python/result_dict.h"

#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "python/numpy_api.h"
#include "report/report.h"

namespace facetloom::py {
namespace {

// The four flat arrays, filled in native buffers before NumPy takes them.
struct FlatBuffers {
  std::vector<double> coords;
  std::vector<std::uint32_t> ring_offsets;
  std::vector<std::uint32_t> polygon_offsets;
  std::vector<std::uint32_t> line_ids;
};

[[noreturn]] void raise_too_large(const char* what) {
  PyErr_Format(PyExc_OverflowError, "the result has too many %s for uint32 offsets", what);
  throw PythonError{};
}

FlatBuffers flatten(const std::vector<OutputPolygon>& polygons, std::uint8_t stride) {
  std::size_t vertices = 0, rings = 0;
  for (const OutputPolygon& p : polygons) {
    if (p.holes_line_ids.size() != p.holes.size()) {
      throw BindingPanic("a result polygon has " + std::to_string(p.holes.size()) + " holes but " +
                         std::to_string(p.holes_line_ids.size()) + " hole line id lists");
    }
    rings += 1 + p.holes.size();
    vertices += p.exterior.size();
    for (const Ring& hole : p.holes) vertices += hole.size();
  }
  constexpr std::size_t kMax = std::numeric_limits<std::uint32_t>::max();
  if (vertices > kMax) raise_too_large("vertices");
  if (rings > kMax) raise_too_large("rings");

  FlatBuffers out;
  out.coords.reserve(vertices * stride);
  out.ring_offsets.reserve(rings);
  out.polygon_offsets.reserve(polygons.size());
  out.line_ids.reserve(vertices);
  auto append_ring = [&](const Ring& ring, const std::vector<std::uint32_t>& edge_ids) {
    out.ring_offsets.push_back(static_cast<std::uint32_t>(out.line_ids.size()));
    for (std::size_t k = 0; k < ring.size(); ++k) {
      out.coords.push_back(ring[k].x);
      out.coords.push_back(ring[k].y);
      if (stride == 3) out.coords.push_back(ring[k].z);
      out.line_ids.push_back(k < edge_ids.size() ? edge_ids[k] : 0u);
    }
  };
  for (const OutputPolygon& p : polygons) {
    out.polygon_offsets.push_back(static_cast<std::uint32_t>(out.ring_offsets.size()));
    append_ring(p.exterior, p.exterior_line_ids);
    for (std::size_t h = 0; h < p.holes.size(); ++h) append_ring(p.holes[h], p.holes_line_ids[h]);
  }
  return out;
}

// Fills a new tuple; PyTuple_SetItem takes each item's reference over.
void tuple_set(PyObject* tuple, Py_ssize_t index, PyRef item) {
  if (PyTuple_SetItem(tuple, index, item.release()) != 0) throw BindingPanic("could not fill a tuple");
}

PyRef new_tuple(std::size_t size) { return must_create(PyTuple_New(static_cast<Py_ssize_t>(size)), "a tuple"); }

PyRef new_float(double v) { return must_create(PyFloat_FromDouble(v), "a float"); }

// A filled tuple whose items are floats, ints or such tuples can never be
// part of a reference cycle; the collector itself stops tracking such tuples
// when it first meets them. Doing it at once spares the collector from
// scanning the millions of vertex tuples of a large result again and again.
PyRef untracked(PyRef tuple) {
  PyObject_GC_UnTrack(tuple.get());
  return tuple;
}

PyRef vertex_tuple(const Coord3& c, std::uint8_t stride) {
  PyRef t = new_tuple(stride);
  tuple_set(t.get(), 0, new_float(c.x));
  tuple_set(t.get(), 1, new_float(c.y));
  if (stride == 3) tuple_set(t.get(), 2, new_float(c.z));
  return untracked(std::move(t));
}

bool same_bits(const Coord3& a, const Coord3& b) {
  return std::memcmp(&a, &b, sizeof(Coord3)) == 0;
}

PyRef line_tuple(const std::vector<Coord3>& line, std::uint8_t stride) {
  PyRef t = new_tuple(line.size());
  const std::size_t n = line.size();
  for (std::size_t i = 0; i < n; ++i) {
    // The closing vertex of a ring is its first one again: share the tuple.
    if (i + 1 == n && n > 1 && same_bits(line[i], line[0])) {
      PyObject* first = PyTuple_GetItem(t.get(), 0);
      tuple_set(t.get(), static_cast<Py_ssize_t>(i), PyRef::borrow(first));
      break;
    }
    tuple_set(t.get(), static_cast<Py_ssize_t>(i), vertex_tuple(line[i], stride));
  }
  return untracked(std::move(t));
}

template <typename Id>
PyRef id_tuple(const std::vector<Id>& ids) {
  PyRef t = new_tuple(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    tuple_set(t.get(), static_cast<Py_ssize_t>(i),
              must_create(PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(ids[i])), "an int"));
  }
  return untracked(std::move(t));
}

PyRef new_list() { return must_create(PyList_New(0), "a list"); }

void list_append(PyObject* list, const PyRef& item) {
  if (PyList_Append(list, item.get()) != 0) throw PythonError{};
}

// One dict item; the dict keeps its own reference to the value.
void set_result_item(PyObject* dict, const char* key, const PyRef& value) {
  if (PyDict_SetItemString(dict, key, value.get()) != 0) throw PythonError{};
}

PyRef provenance_value(const std::optional<Provenance>& provenance) {
  if (!provenance) return PyRef::borrow(Py_None);
  PyRef dict = must_create(PyDict_New(), "a dict");
  set_result_item(dict.get(), "boundary_line_ids", id_tuple(provenance->boundary_line_ids));
  if (provenance->input_profile_id) {
    const std::string& text = *provenance->input_profile_id;
    set_result_item(dict.get(), "input_profile_id",
                    must_create(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"),
                                "a str"));
  } else {
    set_result_item(dict.get(), "input_profile_id", PyRef::borrow(Py_None));
  }
  return dict;
}

PyRef simple_polygon(PyObject* cls, const OutputPolygon& p, std::uint8_t stride) {
  PyRef exterior = line_tuple(p.exterior, stride);
  PyRef exterior_ids = id_tuple(p.exterior_line_ids);
  PyRef holes = new_list();
  PyRef hole_ids = new_list();
  for (std::size_t h = 0; h < p.holes.size(); ++h) {
    list_append(holes.get(), line_tuple(p.holes[h], stride));
    list_append(hole_ids.get(), id_tuple(p.holes_line_ids[h]));
  }
  PyRef args = new_tuple(5);
  tuple_set(args.get(), 0, std::move(exterior));
  tuple_set(args.get(), 1, std::move(holes));
  tuple_set(args.get(), 2, std::move(exterior_ids));
  tuple_set(args.get(), 3, std::move(hole_ids));
  tuple_set(args.get(), 4, provenance_value(p.provenance));
  return checked(PyObject_Call(cls, args.get(), nullptr));
}

PyRef lines_list(const std::vector<Line>& lines, std::uint8_t stride) {
  PyRef list = new_list();
  for (const Line& line : lines) list_append(list.get(), line_tuple(line, stride));
  return list;
}

PyRef import_attribute(const char* module, const char* name) {
  PyRef mod = checked(PyImport_ImportModule(module));
  return checked(PyObject_GetAttrString(mod.get(), name));
}

// The report's JSON text, or nothing when it cannot be written.
std::optional<std::string> report_text(const DiagnosticsReport& report) {
  try {
    return report_to_json(report);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

PyRef build_result_dict(PolygonizeResult result, std::uint8_t stride) {
  FlatBuffers flat = flatten(result.polygons, stride);

  PyRef polygons = new_list();
  PyRef simple_polygon_class = import_attribute("facetloom.types", "SimplePolygon");
  for (const OutputPolygon& p : result.polygons) {
    list_append(polygons.get(), simple_polygon(simple_polygon_class.get(), p, stride));
  }
  PyRef dangles = lines_list(result.dangles, stride);
  PyRef cut_edges = lines_list(result.cut_edges, stride);
  PyRef invalid_rings = lines_list(result.invalid_rings, stride);

  PyRef dict = must_create(PyDict_New(), "a dict");
  set_result_item(dict.get(), "flat_coords", float64_array_from(std::move(flat.coords)));
  set_result_item(dict.get(), "ring_offsets", uint32_array_from(std::move(flat.ring_offsets)));
  set_result_item(dict.get(), "polygon_offsets", uint32_array_from(std::move(flat.polygon_offsets)));
  set_result_item(dict.get(), "flat_line_ids", uint32_array_from(std::move(flat.line_ids)));
  set_result_item(dict.get(), "stride", must_create(PyLong_FromLong(stride), "an int"));
  set_result_item(dict.get(), "polygons", polygons);
  set_result_item(dict.get(), "dangles", dangles);
  set_result_item(dict.get(), "cut_edges", cut_edges);
  set_result_item(dict.get(), "invalid_rings", invalid_rings);

  if (result.diagnostics) {
    if (std::optional<std::string> text = report_text(*result.diagnostics)) {
      PyRef loads = import_attribute("json", "loads");
      PyRef json_text = must_create(
          PyUnicode_DecodeUTF8(text->data(), static_cast<Py_ssize_t>(text->size()), "replace"), "a str");
      PyRef report = checked(PyObject_CallFunctionObjArgs(loads.get(), json_text.get(), nullptr));
      set_result_item(dict.get(), "diagnostics", report);
    }
  }
  return dict;
}

}  // namespace facetloom::py
