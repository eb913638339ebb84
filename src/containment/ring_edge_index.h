// A ring's edges sorted by their lower y and read as an implicit interval
// tree, with the winding-number point test over it.
#pragma once

#include <cstdint>
#include <vector>

#include "containment/xy_polygon.h"
#include "core/result.h"

namespace facetloom {

struct RingEdgeEntry {
  double y_low = 0.0;   // smaller y under the total order (the start's when equal)
  double y_high = 0.0;  // larger y under the total order (the end's when equal)
  double start_x = 0.0, start_y = 0.0, end_x = 0.0, end_y = 0.0;
  double x_max = 0.0;               // larger x under the total order
  double subtree_y_high_max = 0.0;  // largest y_high in the subtree rooted here
  std::uint64_t edge = 0;           // position of the edge within its ring (edge j runs from vertex j)
};

// Entries sorted ascending by y_low (total order). The slice [s, s + m) has its
// root at s + m/2, its left subtree before it and its right subtree after it.
using RingEdgeIndex = std::vector<RingEdgeEntry>;

// One entry per edge of the polygon: exterior first, then each hole; each ring
// gives one edge per pair of consecutive coordinates.
std::vector<RingEdgeEntry> polygon_edges(const XyPolygon& polygon);

// The edge index of a shell's exterior.
RingEdgeIndex build_ring_edge_index(const OutputPolygon& ring);

// Sets subtree_y_high_max over the slice of length m and returns the root's value.
double fill_subtree_max(RingEdgeEntry* entries, std::size_t m);

// Appends the `edge` of every entry whose box meets [min_x, max_x] x [min_y,
// max_y] (bounds included), in tree order. An entry is left out only when its
// finite coordinates put it apart; one whose y values are both NaN may be
// left out too.
void edges_meeting_box(const RingEdgeEntry* entries, std::size_t m, double min_x, double min_y, double max_x,
                       double max_y, std::vector<std::uint64_t>& out);

struct WindingQuery {
  double px = 0.0, py = 0.0;
  std::int32_t winding = 0;  // the caller sets it to 0; the test adds to it
};

enum class WindingResult : std::uint8_t { Finished, OnBoundary };

// Adds the point's winding contributions of the slice's edges to the counter,
// or stops with OnBoundary as soon as the point is found on an edge.
WindingResult winding_point_in_ring(WindingQuery& query, const RingEdgeEntry* entries, std::size_t m);

}  // namespace facetloom
