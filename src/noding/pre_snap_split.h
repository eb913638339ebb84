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
//
// A node of the tree that lies inside the grown box and inside the band
// narrowed by the same margin holds only vertices the rule takes. The search
// hands such a node over whole, without reading it: a runaway tolerance
// around long segments is then counted in far fewer steps than it has
// vertices.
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

// The rule for one snapped segment of nonzero length, in the expressions it
// is defined by (the box test aside).
struct SplitRule {
  double sx, sy, dx, dy, len2, tol_squared;

  SplitRule(double s_x, double s_y, double e_x, double e_y, double tol)
      : sx(s_x), sy(s_y), dx(e_x - s_x), dy(e_y - s_y), len2(dx * dx + dy * dy), tol_squared(tol * tol) {}

  bool takes(double vx, double vy) const {
    const double t = split_parameter(vx, vy, sx, sy, dx, dy, len2);
    if (!(t >= 0.0 && t <= 1.0)) return false;
    const double ox = vx - (sx + t * dx), oy = vy - (sy + t * dy);
    return ox * ox + oy * oy <= tol_squared;
  }
};

// What collect_split_vertices appends for a node handed over whole: the node's
// number with this bit set. Other entries are positions in the vertex set.
inline constexpr std::size_t kWholeSnapTreeNode = std::size_t{1} << (8 * sizeof(std::size_t) - 1);

struct SplitCollection {
  // The vertices the rule is evaluated on (or would be, in a node handed
  // over whole): those of the grown box inside the widened band (of the grown
  // box alone where the band is not used, every vertex where all are tested).
  // The count does not depend on the tree.
  std::uint64_t examined = 0;
  // The vertices taken, those of whole nodes included.
  std::uint64_t taken = 0;
  // The search's own work: the tree nodes it visits and the leaf vertices it
  // reads (every vertex where all are tested). It depends on the tree and on
  // where the search starts, not on the thread count.
  std::uint64_t steps = 0;
};

// Appends an entry for every vertex the rule takes, or for a node of the tree
// all of whose vertices it takes, in the order the search meets them. The
// segment must have nonzero length ((e - s) . (e - s) != 0). With a
// `finger`, the search starts at tree.locate(*finger, grown box) and leaves
// that node in *finger; the result is the same from any start. A search
// that reaches `max_steps` steps stops there, its entries incomplete (for
// gauging the work of a search, not for its result).
SplitCollection collect_split_vertices(const std::vector<Coord3>& vertices, const SnapVertexTree& tree,
                                       const SnapVertexMatch& s, const SnapVertexMatch& e, double tol,
                                       std::vector<std::size_t>& entries, SnapTreeNode* finger = nullptr,
                                       std::uint64_t max_steps = UINT64_MAX);

// Whether a fixed sample of the segments shows that their searches (each
// segment's two endpoint searches and its split search, as the pre-snap's
// first pass runs them with search tolerance `tol`) would take more than
// kSampleExcess times `search_limit` steps in all. Only long inputs are
// sampled: kSampledSegments segments picked by a fixed hash of their
// position, each search cut at kSampleShare times the average the limit
// allows, so the sample costs at most half the limit and in the runaway it
// is meant for (short segments under a tolerance that spans the data, whose
// every split search reads across the whole tree) a few million steps. The
// answer does not depend on the thread count.
inline constexpr std::size_t kSampledSegments = 1024;
inline constexpr std::uint64_t kSampleShare = 64;
inline constexpr std::uint64_t kSampleExcess = 8;
bool sampled_searches_exceed(const std::vector<Segment>& segments, const std::vector<Coord3>& vertices,
                             const SnapVertexTree& tree, double tol, std::uint64_t search_limit);

}  // namespace facetloom
