// The C exports. Each working export settles its options before it looks at
// any Arrow pointer, then runs polygonize_arrow inside its own failure trap,
// so no C++ exception ever crosses the C boundary.
#include <string_view>
#include <variant>

#include "facetloom.h"
#include "ffi/outer_trap.h"
#include "ffi/polygonize_arrow.h"
#include "ffi/utf8.h"
#include "options/options_json.h"

extern "C" {

FACETLOOM_EXPORT int32_t polygonize_ffi(ArrowArray* in_array, ArrowSchema* in_schema, ArrowArray* out_array,
                                        ArrowSchema* out_schema, const PolygonizeFfiOptions* options) {
  using namespace facetloom;
  return outer_trap([&]() -> FfiStatus {
    if (options == nullptr) return kStatusNullOrOptions;
    const bool node = options->node != 0;
    // `snap` is read only when noding is asked for.
    const double snap = node ? options->snap : 0.0;
    PolygonizerOptions settled =
        options_from_flags(node, snap, options->extract_only_polygonal != 0, options->report_mode != 0);
    return polygonize_arrow(in_array, in_schema, out_array, out_schema, std::move(settled));
  });
}

FACETLOOM_EXPORT int32_t polygonize_with_options_ffi(ArrowArray* in_array, ArrowSchema* in_schema,
                                                     ArrowArray* out_array, ArrowSchema* out_schema,
                                                     const char* options_json, size_t options_json_len) {
  using namespace facetloom;
  return outer_trap([&]() -> FfiStatus {
    if (options_json == nullptr) return kStatusNullOrOptions;
    const auto* bytes = reinterpret_cast<const unsigned char*>(options_json);
    if (!is_valid_utf8(bytes, options_json_len)) return kStatusNullOrOptions;
    auto parsed = parse_options_json(std::string_view(options_json, options_json_len));
    auto* settled = std::get_if<PolygonizerOptions>(&parsed);
    if (settled == nullptr) return kStatusNullOrOptions;
    return polygonize_arrow(in_array, in_schema, out_array, out_schema, std::move(*settled));
  });
}

FACETLOOM_EXPORT void polygonize_result_free(void) {}

}  // extern "C"
