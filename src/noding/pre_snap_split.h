// The split search of the pre-snap: the vertices at which a snapped segment
// s -> e is split.
//
// The rule: a vertex v of the segment's box grown by tol (bounds included)
// is taken when t = ((v - s) . d) / |d|^2 lies in [0, 1] and the squared
// distance from v to s + t d is at most tol^2, with d = e - s.
//
// The search reads only the tree's leaves that meet the band where the rule
// can hold: the rectangle of the points whose projection falls on the segment
// and whose distance from its line is at most tol, widened by a margin far
// above the rounding of the rule's arithmetic (2^-39 of the largest magnitude
// among the coordinates of s and e, plus tol). Within those leaves, each
// vertex inside the grown box and the widened band gets the rule itself, in
// the same floating-point expressions, so the vertices taken are exactly
// those of a test of every vertex in the box. A segment whose length or
// magnitudes put that margin out of reach of the analysis (a squared length
// below 2^-900, an overflow) is searched by its grown box alone; a non-finite
// s, e or tol tests every vertex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/geometry.h"
#include "noding/pre_snap_tree.h"
#include "noding/pre_snap_vertices.h"

namespace facetloom {

// The parameter of point (vx, vy) along the segment from (sx, sy) with
// direction (dx, dy) and len2 = dx^2 + dy^2, as the rule computes it.
inline double split_parameter(double vx, double vy, double sx, double sy, double dx, double dy, double len2) {
  return ((vx - sx) * dx + (vy - sy) * dy) / len2;
}

// Appends the position in the set of every vertex the rule takes, in the
// order the search meets them, and returns the number of vertices examined:
// those the rule is evaluated on, which are the vertices of the grown box
// inside the widened band (of the grown box alone where the band is not used,
// every vertex where all are tested). The count does not depend on the tree.
// The segment must have nonzero length ((e - s) . (e - s) != 0). A `finger`
// works as for nearest_snap_vertex, with the grown box as the query box.
std::uint64_t collect_split_vertices(const std::vector<Coord3>& vertices, const SnapVertexTree& tree,
                                     const SnapVertexMatch& s, const SnapVertexMatch& e, double tol,
                                     std::vector<std::size_t>& taken, SnapTreeNode* finger = nullptr);

}  // namespace facetloom
