// The vertex set of the pre-snap and the nearest-vertex search over it
// (through the vertex tree, or by a scan), and the order of the points placed
// on one snapped segment.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/geometry.h"
#include "noding/pre_snap_tree.h"
#include "utils/total_order.h"

namespace facetloom {

// The distinct (x, y) positions of the endpoints of `segments`, sorted by x,
// then y, then z under the total order; of several vertices at one position
// the one with the smallest z is kept.
std::vector<Coord3> build_snap_vertex_set(const std::vector<Segment>& segments);

// Position of no vertex: the point kept itself.
inline constexpr std::size_t kNoSnapVertex = std::numeric_limits<std::size_t>::max();

struct SnapVertexMatch {
  double x = 0.0, y = 0.0, z = 0.0;
  std::size_t index = kNoSnapVertex;  // the vertex's position in the set
  std::uint64_t examined = 0;         // vertices looked at
};

// The vertex nearest to `point` among those in the closed box [x - tol,
// x + tol] x [y - tol, y + tol] at a squared distance in (0, tol^2], ties
// broken by smaller x, then y (total order); `point` itself when there is
// none. A point equal to a vertex never snaps onto it. The vertex set holds no
// two points equal in x and y, so the choice never depends on the order in
// which the vertices are met.
//
// The search descends the tree, nearer child first, and skips every node
// whose box misses the query box or lies farther than the best distance found
// so far. `examined` counts the vertices whose distance it computes: those of
// the query box in the leaves it reads, so at most the vertices of the query
// box. Non-finite input coordinates or tolerance fall back to the linear scan,
// which computes and counts every vertex.
//
// With a `finger`, the search starts at tree.locate(*finger, query box) and
// leaves that node in *finger: nearby searches in a row skip most of the
// descent. The result and the count are the same from any start.
SnapVertexMatch nearest_snap_vertex(const Coord3& point, const std::vector<Coord3>& vertices,
                                    const SnapVertexTree& tree, double tol, SnapTreeNode* finger = nullptr);

// The same choice by a scan of the whole set, in set order.
Coord3 nearest_snap_vertex_linear(const Coord3& point, const std::vector<Coord3>& vertices,
                                  double tol_squared);

// A point to be placed on a snapped segment, at parameter t along it, and
// where it came from (a vertex's position in the set, or a tag of the caller's
// for an input endpoint that did not move).
struct PreSnapSplitPoint {
  double t = 0.0;
  double x = 0.0, y = 0.0;
  std::size_t source = 0;
};

// presnap_parameter_order for a segment of direction (dx, dy): t ascending;
// on equal t, for a mostly horizontal segment y descending then x ascending,
// for a mostly vertical one x descending then y ascending (total order).
struct PreSnapParameterOrder {
  bool mostly_horizontal;
  PreSnapParameterOrder(double dx, double dy) : mostly_horizontal(std::fabs(dx) >= std::fabs(dy)) {}

  bool operator()(const PreSnapSplitPoint& a, const PreSnapSplitPoint& b) const {
    if (int c = total_order_compare(a.t, b.t)) return c < 0;
    if (mostly_horizontal) {
      if (int c = total_order_compare(a.y, b.y)) return c > 0;
      return total_order_less(a.x, b.x);
    }
    if (int c = total_order_compare(a.x, b.x)) return c > 0;
    return total_order_less(a.y, b.y);
  }
};

}  // namespace facetloom
