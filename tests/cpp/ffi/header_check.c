/* The public header as a C11 program sees it: it must compile warning-free
 * under -pedantic, give the ABI's sizes and offsets, and link against the
 * shared library. The calls below touch no Arrow structure: a missing options
 * record or text is refused before any Arrow pointer is read. */
#include <stddef.h>
#include <stdio.h>

#include "facetloom.h"

_Static_assert(sizeof(struct ArrowSchema) == 72, "ArrowSchema size");
_Static_assert(sizeof(struct ArrowArray) == 80, "ArrowArray size");
_Static_assert(offsetof(struct ArrowSchema, metadata) == 16, "ArrowSchema.metadata offset");
_Static_assert(offsetof(struct ArrowSchema, n_children) == 32, "ArrowSchema.n_children offset");
_Static_assert(offsetof(struct ArrowSchema, dictionary) == 48, "ArrowSchema.dictionary offset");
_Static_assert(offsetof(struct ArrowArray, null_count) == 8, "ArrowArray.null_count offset");
_Static_assert(offsetof(struct ArrowArray, n_buffers) == 24, "ArrowArray.n_buffers offset");
_Static_assert(offsetof(struct ArrowArray, n_children) == 32, "ArrowArray.n_children offset");
_Static_assert(offsetof(struct ArrowArray, children) == 48, "ArrowArray.children offset");
_Static_assert(offsetof(struct ArrowArray, dictionary) == 56, "ArrowArray.dictionary offset");
_Static_assert(sizeof(PolygonizeFfiOptions) == 24, "PolygonizeFfiOptions size");
_Static_assert(_Alignof(PolygonizeFfiOptions) == 8, "PolygonizeFfiOptions alignment");
_Static_assert(offsetof(PolygonizeFfiOptions, snap) == 8, "PolygonizeFfiOptions.snap offset");
_Static_assert(offsetof(PolygonizeFfiOptions, extract_only_polygonal) == 16,
               "PolygonizeFfiOptions.extract_only_polygonal offset");
_Static_assert(offsetof(PolygonizeFfiOptions, report_mode) == 17, "PolygonizeFfiOptions.report_mode offset");

int main(void) {
  struct ArrowArray in_array = {0};
  struct ArrowSchema in_schema = {0};
  struct ArrowArray out_array = {0};
  struct ArrowSchema out_schema = {0};
  int32_t (*with_record)(struct ArrowArray*, struct ArrowSchema*, struct ArrowArray*, struct ArrowSchema*,
                         const PolygonizeFfiOptions*) = polygonize_ffi;
  int32_t (*with_json)(struct ArrowArray*, struct ArrowSchema*, struct ArrowArray*, struct ArrowSchema*,
                       const char*, size_t) = polygonize_with_options_ffi;
  void (*free_result)(void) = polygonize_result_free;

  const int32_t a = with_record(&in_array, &in_schema, &out_array, &out_schema, NULL);
  const int32_t b = with_json(&in_array, &in_schema, &out_array, &out_schema, NULL, 0);
  free_result();
  if (a != 1 || b != 1) {
    fprintf(stderr, "expected status 1 for missing options, got %d and %d\n", (int)a, (int)b);
    return 1;
  }
  return 0;
}
