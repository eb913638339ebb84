// Readers of plain Arrow lists of x/y structs (one list row per line string,
// one struct element per vertex), the fallback for inputs that carry no
// GeoArrow line-string type.
#pragma once

#include <vector>

#include "arrow_api/array_import.h"
#include "core/expected.h"
#include "core/geometry.h"

namespace facetloom {

// `list_array` is an imported List (int32 offsets) or LargeList (int64
// offsets) array. Appends one Segment per consecutive pair of points of each
// non-null row; on an error the segments appended so far stay in `segments`.
// The offsets must not decrease anywhere, null rows included.
Status segments_from_list_array(const arrow::ArrayData& list_array, std::vector<Segment>& segments);
Status segments_from_large_list_array(const arrow::ArrayData& list_array, std::vector<Segment>& segments);

PolygonizeError invalid_start_offset_error();
PolygonizeError invalid_end_offset_error();

}  // namespace facetloom
