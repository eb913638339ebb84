// Integer grid arithmetic of the hot-pixel snap rounder: grid points, the
// pixel hit test, the exact ordering of vertices along a segment, and the
// pixel index.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>

namespace facetloom {

// The largest grid coordinate magnitude the certified rounder accepts: every
// integer up to it, and the products of it with the grid size, are exact
// enough that grid points convert to and from doubles without ambiguity.
inline constexpr double kMaxExactGridCoordinate = 4503599627370496.0;  // 2^52

// A point of the integer grid.
struct GridPoint {
  std::int64_t gx = 0;
  std::int64_t gy = 0;
  friend auto operator<=>(const GridPoint&, const GridPoint&) = default;
};

// round(v / grid_size), halves away from zero, when it is finite and at most
// 2^52 in magnitude; nothing otherwise.
std::optional<std::int64_t> grid_coordinate(double v, double grid_size);

// The grid point of a world point, or nothing when either coordinate fails
// the range check.
std::optional<GridPoint> grid_point_of(double x, double y, double grid_size);

// Whether a segment from grid point a to grid point b (a != b) is snapped to
// pixel p: p is one of its ends, or the segment runs through p's open unit
// square over a parameter interval of positive length. Touching the square's
// boundary or passing through one of its corners is not a hit.
bool hot_pixel_hit(const GridPoint& p, const GridPoint& a, const GridPoint& b);

// Orders the vertices of one segment along its grid direction exactly.
// A vertex maps to its grid point G; its key is the 128-bit dot product
// (G - a) . (dx, dy), so the start has key 0 and the end dx^2 + dy^2.
class GridDirectionOrder {
 public:
  GridDirectionOrder(double grid_size, const GridPoint& a, const GridPoint& b);

  // The key of the world point (x, y). A point outside the exact grid range
  // cannot arise from the rounder's own vertices; it throws std::logic_error
  // ("validated grid coordinate"), an internal failure.
  __int128 key(double x, double y) const;

  // grid_direction_less: u before v when u's key is smaller.
  template <typename Vertex>
  bool operator()(const Vertex& u, const Vertex& v) const {
    return key(u.x, u.y) < key(v.x, v.y);
  }

 private:
  double grid_size_;
  GridPoint a_;
  std::int64_t dx_, dy_;
};

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;

using IndexPoint = bg::model::point<double, 2, bg::cs::cartesian>;
using IndexBox = bg::model::box<IndexPoint>;

// A pixel-tree entry: the pixel's grid point as a degenerate box (a point),
// and the pixel's index in the hot-pixel list.
using PixelEntry = std::pair<IndexPoint, std::size_t>;
using PixelTree = bgi::rtree<PixelEntry, bgi::quadratic<16>>;

// The pixel-tree entries of a hot-pixel list, in index order.
std::vector<PixelEntry> hot_pixel_point_entries(const std::vector<GridPoint>& pixels);

// The indices of the pixels whose point lies in the closed box, ascending.
std::vector<std::size_t> pixels_in_box(const PixelTree& tree, double min_x, double min_y, double max_x,
                                       double max_y);

}  // namespace facetloom
