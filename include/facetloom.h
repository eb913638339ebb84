/* facetloom C interface: polygonize GeoArrow line strings through the Arrow
 * C Data Interface.
 *
 * The input array is taken over by the library once its schema imports; the
 * input schema is only read. On status 0 the output array and schema belong
 * to the caller, who releases each through its release callback. On any other
 * status they are left exactly as passed.
 *
 * Status codes: 0 success; 1 null pointer or unusable options; 2 input import
 * failed; 4 output schema export failed; 5 invalid buffer shape; 6 invalid
 * argument type; 7 invalid geometry; 8 topology, Z conflict or noding
 * validation failure; 9 unsupported option combination; 10 internal invariant
 * violation; 11 Arrow or GeoArrow error; 12 null pointer or trapped failure in
 * the core; 99 unexpected failure elsewhere in the call. */
#ifndef FACETLOOM_H
#define FACETLOOM_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define FACETLOOM_EXPORT __declspec(dllexport)
#else
#define FACETLOOM_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The Arrow C Data Interface structures, as laid out by its published ABI. */
#ifndef ARROW_C_DATA_INTERFACE
#define ARROW_C_DATA_INTERFACE

#define ARROW_FLAG_DICTIONARY_ORDERED 1
#define ARROW_FLAG_NULLABLE 2
#define ARROW_FLAG_MAP_KEYS_SORTED 4

struct ArrowSchema {
  const char* format;
  const char* name;
  const char* metadata;
  int64_t flags;
  int64_t n_children;
  struct ArrowSchema** children;
  struct ArrowSchema* dictionary;
  void (*release)(struct ArrowSchema*);
  void* private_data;
};

struct ArrowArray {
  int64_t length;
  int64_t null_count;
  int64_t offset;
  int64_t n_buffers;
  int64_t n_children;
  const void** buffers;
  struct ArrowArray** children;
  struct ArrowArray* dictionary;
  void (*release)(struct ArrowArray*);
  void* private_data;
};

#endif /* ARROW_C_DATA_INTERFACE */

/* Options of polygonize_ffi. Each flag byte counts as true when nonzero.
 * `snap` is the grid size used when `node` is set (0 means floating). */
typedef struct PolygonizeFfiOptions {
  uint8_t node;
  double snap;
  uint8_t extract_only_polygonal;
  uint8_t report_mode;
} PolygonizeFfiOptions;

/* Polygonizes `in_array` (a geoarrow.linestring array, or a List/LargeList of
 * Struct{x, y: Float64}) described by `in_schema`; writes a geoarrow.polygon
 * array and its schema on success. Returns a status code (see above). */
FACETLOOM_EXPORT int32_t polygonize_ffi(struct ArrowArray* in_array, struct ArrowSchema* in_schema,
                                        struct ArrowArray* out_array, struct ArrowSchema* out_schema,
                                        const PolygonizeFfiOptions* options);

/* As polygonize_ffi, with the options given as a UTF-8 JSON text of
 * `options_json_len` bytes (no terminating NUL needed). */
FACETLOOM_EXPORT int32_t polygonize_with_options_ffi(struct ArrowArray* in_array, struct ArrowSchema* in_schema,
                                                     struct ArrowArray* out_array, struct ArrowSchema* out_schema,
                                                     const char* options_json, size_t options_json_len);

/* Does nothing: outputs are freed through their release callbacks. */
FACETLOOM_EXPORT void polygonize_result_free(void);

#ifdef __cplusplus
}
#endif

/* The layouts are fixed by the ABI; a compiler that lays them out otherwise
 * must fail here rather than corrupt a caller's memory. */
#ifdef __cplusplus
#define FACETLOOM_STATIC_ASSERT static_assert
#define FACETLOOM_ALIGNOF alignof
#else
#define FACETLOOM_STATIC_ASSERT _Static_assert
#define FACETLOOM_ALIGNOF _Alignof
#endif
#if UINTPTR_MAX == 0xffffffffffffffffu
FACETLOOM_STATIC_ASSERT(sizeof(struct ArrowSchema) == 72, "ArrowSchema must be 72 bytes");
FACETLOOM_STATIC_ASSERT(offsetof(struct ArrowSchema, flags) == 24, "ArrowSchema.flags offset");
FACETLOOM_STATIC_ASSERT(offsetof(struct ArrowSchema, children) == 40, "ArrowSchema.children offset");
FACETLOOM_STATIC_ASSERT(offsetof(struct ArrowSchema, release) == 56, "ArrowSchema.release offset");
FACETLOOM_STATIC_ASSERT(offsetof(struct ArrowSchema, private_data) == 64, "ArrowSchema.private_data offset");
FACETLOOM_STATIC_ASSERT(sizeof(struct ArrowArray) == 80, "ArrowArray must be 80 bytes");
FACETLOOM_STATIC_ASSERT(offsetof(struct ArrowArray, offset) == 16, "ArrowArray.offset offset");
FACETLOOM_STATIC_ASSERT(offsetof(struct ArrowArray, buffers) == 40, "ArrowArray.buffers offset");
FACETLOOM_STATIC_ASSERT(offsetof(struct ArrowArray, release) == 64, "ArrowArray.release offset");
FACETLOOM_STATIC_ASSERT(offsetof(struct ArrowArray, private_data) == 72, "ArrowArray.private_data offset");
#endif
FACETLOOM_STATIC_ASSERT(sizeof(PolygonizeFfiOptions) == 24, "PolygonizeFfiOptions must be 24 bytes");
FACETLOOM_STATIC_ASSERT(FACETLOOM_ALIGNOF(PolygonizeFfiOptions) == 8, "PolygonizeFfiOptions must be 8-aligned");
FACETLOOM_STATIC_ASSERT(offsetof(PolygonizeFfiOptions, node) == 0, "node offset");
FACETLOOM_STATIC_ASSERT(offsetof(PolygonizeFfiOptions, snap) == 8, "snap offset");
FACETLOOM_STATIC_ASSERT(offsetof(PolygonizeFfiOptions, extract_only_polygonal) == 16, "extract_only_polygonal offset");
FACETLOOM_STATIC_ASSERT(offsetof(PolygonizeFfiOptions, report_mode) == 17, "report_mode offset");
#undef FACETLOOM_STATIC_ASSERT
#undef FACETLOOM_ALIGNOF

#endif /* FACETLOOM_H */
