// The list rewrites of ingest_and_node, each on the working segment list.
#pragma once

#include <vector>

#include "core/expected.h"
#include "core/geometry.h"
#include "options/options.h"

namespace facetloom {

// Sorts by start point (x0, then y0, IEEE total order; not stable) and drops
// every segment equal in all seven fields to the last one kept.
void remove_exact_duplicates(std::vector<Segment>& segments);

// Re-orders the list by ascending Morton key of the start point.
void morton_reorder(std::vector<Segment>& segments);

// Rounds x0, y0, x1 and y1 of every segment to the grid by `rule`; z stays.
// Fails with InvalidGeometry at the first finite coordinate whose rounding is
// not finite.
Status round_segments_to_grid(std::vector<Segment>& segments, double grid_size, SnapStrategy rule);

}  // namespace facetloom
