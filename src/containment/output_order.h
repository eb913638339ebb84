// The canonical order and orientation of the four output lists.
#pragma once

#include <vector>

#include "core/result.h"
#include "options/options.h"

namespace facetloom {

// Rearranges the lists in place under the determinism options; nothing is
// added or removed.
void order_output(std::vector<OutputPolygon>& polygons, std::vector<Line>& dangles,
                  std::vector<Line>& cut_edges, std::vector<Ring>& invalid_rings,
                  const DeterminismOptions& determinism);

}  // namespace facetloom
