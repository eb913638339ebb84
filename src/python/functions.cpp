/*
 * Defines the two module functions, polygonize and polygonize_with_options. Each entry runs its
 * body inside call_wrapper. The body matches arguments with PyArg_ParseTupleAndKeywords, converts
 * them in parameter order, builds PolygonizerOptions (from flags or from JSON text), and passes
 * the arrays and the options to polygonize_arrays. The PyMethodDef records, reached through the
 * two accessor functions, are what expose the entries to the module.
 */
#include "python/functions.h"

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "options/options.h"
#include "options/options_json.h"
#include "python/args.h"
#include "python/call_wrapper.h"
#include "python/exceptions.h"
#include "python/polygonize_arrays.h"

namespace facetloom::py {
namespace {

// Argument matching is the interpreter's own, with its standard TypeError
// texts; "O" leaves an omitted optional argument as nullptr.
PyRef polygonize_body(PyObject* args, PyObject* kwargs) {
  // The order of the keywords must match the format string and the order of the output pointers.
  static const char* const keywords[] = {"coords",   "offsets",     "node", "snap", "extract_only_polygonal",
                                         "stride",   "line_ids",    "report_mode",  nullptr};
  PyObject *coords = nullptr, *offsets = nullptr, *node = nullptr, *snap = nullptr, *extract = nullptr,
           *stride = nullptr, *line_ids = nullptr, *report_mode = nullptr;
  // "OO|OOOOOO" makes coords and offsets required and the other six optional; the name after the
  // colon appears in the interpreter's error texts.
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|OOOOOO:polygonize", const_cast<char**>(keywords), &coords,
                                   &offsets, &node, &snap, &extract, &stride, &line_ids, &report_mode)) {
    // The interpreter has already set its TypeError, so the throw just unwinds to call_wrapper.
    throw PythonError{};
  }
  // Conversions in parameter order; the first failure ends the call.
  PyRef coords_array = convert_array(coords, "coords", Dtype::Float64);
  PyRef offsets_array = convert_array(offsets, "offsets", Dtype::UInt32);
  // Omitted arguments take defaults that the docstring in g_polygonize_def also states: node
  // False, snap 1e-10, extract False, stride 2, report False.
  const bool node_value = node ? convert_bool(node, "node") : false;
  const double snap_value = snap ? convert_double(snap, "snap") : 1e-10;
  const bool extract_value = extract ? convert_bool(extract, "extract_only_polygonal") : false;
  const std::uint8_t stride_value = stride ? convert_u8(stride, "stride") : 2;
  // An omitted line_ids or None both leave an empty PyRef, so polygonize_arrays receives a null
  // pointer.
  PyRef ids_array = (line_ids && line_ids != Py_None) ? convert_array(line_ids, "line_ids", Dtype::UInt32) : PyRef{};
  const bool report_value = report_mode ? convert_bool(report_mode, "report_mode") : false;

  return polygonize_arrays(coords_array.get(), offsets_array.get(), stride_value,
                           options_from_flags(node_value, snap_value, extract_value, report_value), ids_array.get());
}

PyRef polygonize_with_options_body(PyObject* args, PyObject* kwargs) {
  static const char* const keywords[] = {"coords", "offsets", "stride", "options_json", "line_ids", nullptr};
  PyObject *coords = nullptr, *offsets = nullptr, *stride = nullptr, *options_json = nullptr, *line_ids = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|OOO:polygonize_with_options", const_cast<char**>(keywords),
                                   &coords, &offsets, &stride, &options_json, &line_ids)) {
    throw PythonError{};
  }
  PyRef coords_array = convert_array(coords, "coords", Dtype::Float64);
  PyRef offsets_array = convert_array(offsets, "offsets", Dtype::UInt32);
  const std::uint8_t stride_value = stride ? convert_u8(stride, "stride") : 2;
  // Omitted or None yields no text, and the options then stay default-constructed.
  const std::optional<std::string> text = convert_optional_str(options_json, "options_json");
  PyRef ids_array = (line_ids && line_ids != Py_None) ? convert_array(line_ids, "line_ids", Dtype::UInt32) : PyRef{};

  // Options only after every conversion has succeeded.
  PolygonizerOptions options;
  if (text) {
    auto parsed = parse_options_json(*text);
    if (auto* bad = std::get_if<OptionsJsonError>(&parsed)) {
      // raise sets the OptionsError as the pending exception; the throw then carries it out
      // through call_wrapper.
      raise({exception_class(ExceptionClass::OptionsError), "Invalid options json: " + bad->message});
      throw PythonError{};
    }
    options = std::move(std::get<PolygonizerOptions>(parsed));
  }
  return polygonize_arrays(coords_array.get(), offsets_array.get(), stride_value, std::move(options),
                           ids_array.get());
}

// The first parameter is the module object, which is not used.
PyObject* polygonize_entry(PyObject*, PyObject* args, PyObject* kwargs) {
  return call_wrapper([&] { return polygonize_body(args, kwargs); });
}

PyObject* polygonize_with_options_entry(PyObject*, PyObject* args, PyObject* kwargs) {
  return call_wrapper([&] { return polygonize_with_options_body(args, kwargs); });
}

// The docstrings are the interpreter's signature form: the signature line,
// a "--" line and an empty line, with no body.
PyMethodDef g_polygonize_def = {
    "polygonize", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(polygonize_entry)),
    METH_VARARGS | METH_KEYWORDS,
    "polygonize(coords, offsets, node=False, snap=1e-10, extract_only_polygonal=False, stride=2, line_ids=None, "
    "report_mode=False)\n--\n\n"};

// Casting through void(*)() stores the three-argument function in the PyCFunction slot, and
// METH_KEYWORDS makes the interpreter pass kwargs to it.
PyMethodDef g_polygonize_with_options_def = {
    "polygonize_with_options",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(polygonize_with_options_entry)),
    METH_VARARGS | METH_KEYWORDS,
    "polygonize_with_options(coords, offsets, stride=2, options_json=None, line_ids=None)\n--\n\n"};

}  // namespace

// Both records are static, so the returned pointers stay valid for the life of the process.
PyMethodDef* polygonize_def() { return &g_polygonize_def; }
PyMethodDef* polygonize_with_options_def() { return &g_polygonize_with_options_def; }

}  // namespace facetloom::py
