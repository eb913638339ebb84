/*
 * Runs one polygonize call over arrays the argument layer has borrowed: it checks their layout,
 * stride and lengths, turns them into segments, runs the pipeline and converts the outcome to the
 * result dict. Every failure sets a Python exception and throws PythonError, either directly or
 * through raise_error. Layout is checked before any length, so a non-contiguous array gets the
 * TypeError even when its shape is also wrong.
 */
#include "python/polygonize_arrays.h"

#include <optional>
#include <span>
#include <string>
#include <utility>

#include "errors/trap.h"
#include "polygonizer/polygonizer.h"
#include "python/exceptions.h"
#include "python/numpy_api.h"
#include "python/result_dict.h"
#include "python/segments_from_arrays.h"

namespace facetloom::py {
namespace {

// An empty array passes without a look at its flags or data pointer.
void check_array_layout(const ArrayMemory& memory) {
  // An empty array may have a null data pointer or unusual flags, so its layout is never looked
  // at.
  if (memory.length == 0 || memory.readable_in_place) return;
  raise_not_contiguous();
  throw PythonError{};
}

// Converts a pipeline error into its Python exception and throws so the caller's control flow
// stops here.
[[noreturn]] void raise_error(PolygonizeError error) {
  raise(error_to_pyerr(std::move(error)));
  throw PythonError{};
}

template <typename T>
std::span<const T> elements(const ArrayMemory& memory) {
  // Empty memory yields an empty span so no span is built over a possibly null pointer.
  if (memory.length == 0) return {};
  return {static_cast<const T*>(memory.data), memory.length};
}

}  // namespace

PyRef polygonize_arrays(PyObject* coords, PyObject* offsets, std::uint8_t stride, PolygonizerOptions options,
                        PyObject* line_ids) {
  const ArrayMemory coords_memory = array_memory(coords);
  const ArrayMemory offsets_memory = array_memory(offsets);
  check_array_layout(coords_memory);
  check_array_layout(offsets_memory);

  if (stride != 2 && stride != 3) raise_error(PolygonizeError::invalid_buffer_shape("stride must be 2 or 3"));
  // Example: 10 coordinates with stride 3 leave a remainder of 1 and fail with "Coordinates array
  // length 10 is not a multiple of stride 3".
  if (coords_memory.length % stride != 0) {
    raise_error(PolygonizeError::invalid_buffer_shape("Coordinates array length " +
                                                      std::to_string(coords_memory.length) +
                                                      " is not a multiple of stride " + std::to_string(stride)));
  }

  std::optional<std::span<const std::uint32_t>> ids;
  if (line_ids != nullptr) {
    const ArrayMemory ids_memory = array_memory(line_ids);
    check_array_layout(ids_memory);
    // Example: 3 offsets with 2 ids fail here; with no offsets the length check is skipped and the
    // ids go on to segments_from_arrays as they are.
    if (offsets_memory.length > 0 && ids_memory.length != offsets_memory.length) {
      raise_error(PolygonizeError::invalid_buffer_shape("line_ids length " + std::to_string(ids_memory.length) +
                                                        " does not match line count " +
                                                        std::to_string(offsets_memory.length)));
    }
    ids = elements<std::uint32_t>(ids_memory);
  }

  Expected<std::vector<Segment>> segments = segments_from_arrays(
      elements<double>(coords_memory), elements<std::uint32_t>(offsets_memory), stride, ids);
  if (!segments) raise_error(std::move(segments).error());

  // The pipeline is the only code that runs inside the failure trap.
  Expected<PolygonizeResult> result =
      run_trapped([&] { return polygonize_segments(std::move(segments).value(), options); });
  if (!result) raise_error(std::move(result).error());
  return build_result_dict(std::move(result).value(), stride);
}

}  // namespace facetloom::py
