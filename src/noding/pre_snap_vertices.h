// The vertex set of the pre-snap and the searches over it: the nearest other
// vertex within a tolerance (through an R-tree, or by a scan), and the order
// of the points placed on one snapped segment.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>

#include "core/geometry.h"

namespace facetloom {

// The distinct (x, y) positions of the endpoints of `segments`, sorted by x,
// then y, then z under the total order; of several vertices at one position
// the one with the smallest z is kept.
std::vector<Coord3> build_snap_vertex_set(const std::vector<Segment>& segments);

// The bulk-loaded R-tree of a vertex set: each vertex's point with its
// position in the set.
class SnapVertexTree {
 public:
  explicit SnapVertexTree(const std::vector<Coord3>& vertices);

  // Positions of the vertices whose point lies in the closed box, in the
  // tree's traversal order.
  std::vector<std::size_t> query(double min_x, double min_y, double max_x, double max_y) const;

 private:
  using Point = boost::geometry::model::point<double, 2, boost::geometry::cs::cartesian>;
  using Entry = std::pair<Point, std::size_t>;
  boost::geometry::index::rtree<Entry, boost::geometry::index::quadratic<16>> tree_;
};

struct SnapVertexMatch {
  double x = 0.0, y = 0.0, z = 0.0;
  std::uint64_t examined = 0;  // vertices looked at
};

// The vertex nearest to `point` among those at a squared distance in
// (0, tol^2], ties broken by smaller x, then y (total order); `point` itself
// when there is none. A point equal to a vertex never snaps onto it.
// Non-finite input coordinates or tolerance fall back to the linear scan.
SnapVertexMatch nearest_snap_vertex(const Coord3& point, const std::vector<Coord3>& vertices,
                                    const SnapVertexTree& tree, double tol);

// The same choice by a scan of the whole set, in set order.
Coord3 nearest_snap_vertex_linear(const Coord3& point, const std::vector<Coord3>& vertices,
                                  double tol_squared);

// A point to be placed on a snapped segment, at parameter t along it.
struct PreSnapSplitPoint {
  double t = 0.0;
  double x = 0.0, y = 0.0, z = 0.0;
};

// presnap_parameter_order for a segment of direction (dx, dy): t ascending;
// on equal t, for a mostly horizontal segment y descending then x ascending,
// for a mostly vertical one x descending then y ascending (total order).
struct PreSnapParameterOrder {
  bool mostly_horizontal;
  PreSnapParameterOrder(double dx, double dy);
  bool operator()(const PreSnapSplitPoint& a, const PreSnapSplitPoint& b) const;
};

}  // namespace facetloom
