// The body shared by the two C exports: Arrow input to segments, the
// pipeline, and the polygons back out as a geoarrow.polygon array.
#pragma once

#include <vector>

#include "arrow_api/array_import.h"
#include "arrow_api/geoarrow_metadata.h"
#include "core/expected.h"
#include "core/geometry.h"
#include "core/result.h"
#include "facetloom.h"
#include "ffi/status.h"
#include "options/options.h"
#include "polygonizer/polygonizer.h"

namespace facetloom {

// The pipeline that polygonize_arrow runs on the segments it has read:
// polygonize_segments in the library. Tests of the body's traps and status
// mapping pass their own.
using Pipeline = Expected<PolygonizeResult> (*)(std::vector<Segment>, const PolygonizerOptions&);

// The line work of an imported input and the GeoArrow metadata record that
// goes on to the output.
struct ArrowInput {
  std::vector<Segment> segments;
  arrow::GeoArrowMetadata metadata;
};

// Resolves the input's type from its extension name and metadata, checks
// for XY coordinates and planar edges, and reads the segments through the
// GeoArrow line-string reader or, failing that, the list readers.
Expected<ArrowInput> read_arrow_input(const arrow::ArrayData& array, const arrow::Field& field);

// Checks the four pointers (status 1), imports the input schema (2), takes
// over and imports the input array (2), reads the line work, runs the
// pipeline under the inner failure trap and exports the polygons. Writes
// out_array and out_schema only on status 0. Exceptions raised outside the
// inner trap propagate to the caller's trap.
FfiStatus polygonize_arrow(ArrowArray* in_array, ArrowSchema* in_schema, ArrowArray* out_array,
                           ArrowSchema* out_schema, PolygonizerOptions options,
                           Pipeline pipeline = &polygonize_segments);

}  // namespace facetloom
