#include "python/result_dict.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "python/numpy_api.h"
#include "python/object_cache.h"
#include "python/untrack.h"
#include "report/report.h"

namespace facetloom::py {
namespace {

[[noreturn]] void raise_too_large(const char* what) {
  PyErr_Format(PyExc_OverflowError, "the result has too many %s for uint32 offsets", what);
  throw PythonError{};
}

// The four flat arrays, filled in native buffers before NumPy takes them.
// Sized exactly from the counts of all polygons, then written polygon by
// polygon in place.
class FlatBuffers {
 public:
  FlatBuffers(const std::vector<OutputPolygon>& polygons, std::uint8_t stride) : stride_(stride) {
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
    coords.resize(vertices * stride);
    ring_offsets.resize(rings);
    polygon_offsets.resize(polygons.size());
    line_ids.resize(vertices);
  }

  void append(const OutputPolygon& p) {
    polygon_offsets[polygons_++] = static_cast<std::uint32_t>(rings_);
    append_ring(p.exterior, p.exterior_line_ids);
    for (std::size_t h = 0; h < p.holes.size(); ++h) append_ring(p.holes[h], p.holes_line_ids[h]);
  }

  std::vector<double> coords;
  std::vector<std::uint32_t> ring_offsets;
  std::vector<std::uint32_t> polygon_offsets;
  std::vector<std::uint32_t> line_ids;

 private:
  // The k-th vertex carries the k-th edge id, or 0 past the list's end
  // (always the closing vertex).
  void append_ring(const Ring& ring, const std::vector<std::uint32_t>& edge_ids) {
    ring_offsets[rings_++] = static_cast<std::uint32_t>(vertices_);
    const std::size_t n = ring.size();
    double* coord = coords.data() + vertices_ * stride_;
    for (const Coord3& c : ring) {
      *coord++ = c.x;
      *coord++ = c.y;
      if (stride_ == 3) *coord++ = c.z;
    }
    std::uint32_t* id = line_ids.data() + vertices_;
    const std::size_t with_id = std::min(n, edge_ids.size());
    std::copy_n(edge_ids.begin(), with_id, id);
    std::fill(id + with_id, id + n, 0u);
    vertices_ += n;
  }

  std::uint8_t stride_;
  std::size_t polygons_ = 0, rings_ = 0, vertices_ = 0;
};

constexpr std::size_t kLookAhead = 8;

// Fills a new tuple; PyTuple_SetItem takes each item's reference over.
void tuple_set(PyObject* tuple, Py_ssize_t index, PyRef item) {
  if (PyTuple_SetItem(tuple, index, item.release()) != 0) throw BindingPanic("could not fill a tuple");
}

PyRef new_tuple(std::size_t size) { return must_create(PyTuple_New(static_cast<Py_ssize_t>(size)), "a tuple"); }

bool same_bits(const Coord3& a, const Coord3& b) { return std::memcmp(&a, &b, sizeof(Coord3)) == 0; }

// A new tuple of borrowed items, each of which gains a reference. Short
// tuples, the common case of rings and id lists, are made in one call.
PyRef tuple_of_borrowed(const std::vector<PyObject*>& items) {
  PyObject* const* v = items.data();
  switch (items.size()) {
    case 2: return must_create(PyTuple_Pack(2, v[0], v[1]), "a tuple");
    case 3: return must_create(PyTuple_Pack(3, v[0], v[1], v[2]), "a tuple");
    case 4: return must_create(PyTuple_Pack(4, v[0], v[1], v[2], v[3]), "a tuple");
    case 5: return must_create(PyTuple_Pack(5, v[0], v[1], v[2], v[3], v[4]), "a tuple");
    case 6: return must_create(PyTuple_Pack(6, v[0], v[1], v[2], v[3], v[4], v[5]), "a tuple");
    default: break;
  }
  PyRef t = new_tuple(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) tuple_set(t.get(), static_cast<Py_ssize_t>(i), PyRef::borrow(v[i]));
  return t;
}

// Builds the Python values of one result, sharing the objects of repeated
// vertices and line ids.
struct ObjectBuilder {
  explicit ObjectBuilder(std::uint8_t stride) : vertices(stride) {}

  PyRef line_tuple(const std::vector<Coord3>& line) {
    const std::size_t n = line.size();
    items.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      // The closing vertex of a ring is its first one again: share the tuple.
      const bool closing = i + 1 == n && n > 1 && same_bits(line[i], line[0]);
      items[i] = closing ? items[0] : vertices.get(line[i]);
    }
    return untracked(tuple_of_borrowed(items));
  }

  template <typename Id>
  PyRef id_tuple(const std::vector<Id>& ids) {
    items.resize(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) items[i] = ints.int_of(static_cast<std::uint64_t>(ids[i]));
    return untracked(tuple_of_borrowed(items));
  }

  std::vector<PyObject*> items;  // borrowed from the caches while a tuple is made

  VertexTupleCache vertices;
  ScalarCache ints;
  PyRef args;
  ResultUntracker untracker;
};

PyRef new_list() { return must_create(PyList_New(0), "a list"); }

void list_append(PyObject* list, const PyRef& item) {
  if (PyList_Append(list, item.get()) != 0) throw PythonError{};
}

// One dict item; the dict keeps its own reference to the value.
void set_result_item(PyObject* dict, const char* key, const PyRef& value) {
  if (PyDict_SetItemString(dict, key, value.get()) != 0) throw PythonError{};
}

PyRef provenance_value(ObjectBuilder& objects, const std::optional<Provenance>& provenance) {
  if (!provenance) return PyRef::borrow(Py_None);
  PyRef dict = must_create(PyDict_New(), "a dict");
  set_result_item(dict.get(), "boundary_line_ids", objects.id_tuple(provenance->boundary_line_ids));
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

// The holes list or hole id list at `index` of the previous call's argument
// tuple when it is still empty and nothing but that tuple holds it (the call
// kept no reference), so that no one can tell it from a new list; otherwise a
// new list. Most polygons have no holes: this spares two list allocations
// per polygon.
PyRef empty_list(PyObject* reused_args, Py_ssize_t index) {
  if (reused_args != nullptr) {
    PyObject* old = PyTuple_GetItem(reused_args, index);
    if (old != nullptr && Py_REFCNT(old) == 1 && PyList_CheckExact(old) && PyList_Size(old) == 0) {
      return PyRef::borrow(old);
    }
  }
  return new_list();
}

PyRef simple_polygon(ObjectBuilder& objects, PyObject* cls, const OutputPolygon& p) {
  // The argument tuple of the previous call is filled again when the call
  // kept no reference to it.
  const bool reuse = objects.args && Py_REFCNT(objects.args.get()) == 1;
  PyRef exterior = objects.line_tuple(p.exterior);
  PyRef exterior_ids = objects.id_tuple(p.exterior_line_ids);
  PyRef holes = empty_list(reuse ? objects.args.get() : nullptr, 1);
  PyRef hole_ids = empty_list(reuse ? objects.args.get() : nullptr, 3);
  for (std::size_t h = 0; h < p.holes.size(); ++h) {
    list_append(holes.get(), objects.line_tuple(p.holes[h]));
    list_append(hole_ids.get(), objects.id_tuple(p.holes_line_ids[h]));
  }
  PyRef provenance = provenance_value(objects, p.provenance);
  // Every value exists before the tuple is filled: a collection started by an
  // allocation may run Python code that finds the tracked tuple, and it must
  // never see an empty slot.
  if (reuse) {
    PyObject* args = objects.args.get();
    tuple_set(args, 0, std::move(exterior));
    tuple_set(args, 1, std::move(holes));
    tuple_set(args, 2, std::move(exterior_ids));
    tuple_set(args, 3, std::move(hole_ids));
    tuple_set(args, 4, std::move(provenance));
  } else {
    objects.args = must_create(PyTuple_Pack(5, exterior.get(), holes.get(), exterior_ids.get(), hole_ids.get(),
                                            provenance.get()),
                               "a tuple");
  }
  PyRef polygon = checked(PyObject_Call(cls, objects.args.get(), nullptr));
  objects.untracker.untrack_if_acyclic(polygon.get());
  return polygon;
}

PyRef lines_list(ObjectBuilder& objects, const std::vector<Line>& lines) {
  PyRef list = new_list();
  for (const Line& line : lines) list_append(list.get(), objects.line_tuple(line));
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
  FlatBuffers flat(result.polygons, stride);

  // Sized once and filled slot by slot. Until it is full the collector does
  // not track it, so no Python code run meanwhile can reach its empty slots;
  // should a SimplePolygon call fail, the release of the list skips them.
  PyRef polygons = must_create(PyList_New(static_cast<Py_ssize_t>(result.polygons.size())), "a list");
  PyObject_GC_UnTrack(polygons.get());
  PyRef simple_polygon_class = import_attribute("facetloom.types", "SimplePolygon");
  ObjectBuilder objects(stride);
  // One pass writes a polygon's flat values and builds its Python object
  // while its rings are still in the cache.
  const std::vector<OutputPolygon>& all = result.polygons;
  for (std::size_t i = 0; i < all.size(); ++i) {
    // The rings lie wherever the pipeline allocated them: ask early for the
    // memory of a polygon a few places ahead.
    if (i + kLookAhead < all.size()) {
      const OutputPolygon& ahead = all[i + kLookAhead];
      __builtin_prefetch(ahead.exterior.data());
      __builtin_prefetch(ahead.exterior_line_ids.data());
    }
    flat.append(all[i]);
    if (PyList_SetItem(polygons.get(), static_cast<Py_ssize_t>(i),
                       simple_polygon(objects, simple_polygon_class.get(), all[i]).release()) != 0) {
      throw BindingPanic("could not fill a list");
    }
  }
  if (!PyObject_GC_IsTracked(polygons.get())) PyObject_GC_Track(polygons.get());
  PyRef dangles = lines_list(objects, result.dangles);
  PyRef cut_edges = lines_list(objects, result.cut_edges);
  PyRef invalid_rings = lines_list(objects, result.invalid_rings);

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
