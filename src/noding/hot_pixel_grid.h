// Integer grid arithmetic of the hot-pixel snap rounder: grid points, the
// pixel hit test, the pixel of a crossing, the exact ordering of vertices
// along a segment, and the pixel index.
//
// A pixel is the cell of the points that round to its grid point, halves
// away from zero: along each axis the half-open interval around the integer
// whose closed end lies toward zero ([P - 1/2, P + 1/2) for P > 0,
// (P - 1/2, P + 1/2] for P < 0, (-1/2, 1/2) for 0). The cells tile the plane,
// so every point of a segment lies in exactly one pixel. All tests below are
// exact for grid coordinates up to 2^52 in magnitude: they work on integers
// (doubled where a half appears) with 128-bit products.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>

namespace facetloom {

// The largest grid coordinate magnitude the certified rounder accepts.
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

// The world coordinate of grid coordinate q: q * grid_size, or nothing when
// that product is not finite.
std::optional<double> world_coordinate(std::int64_t q, double grid_size);

// The grid coordinate q whose world coordinate q * grid_size is exactly v.
// Dividing v by the grid size and rounding need not give q back: with a
// grid size that is not a power of two, the product and the quotient are
// each rounded, which near 2^52 moves the quotient by a unit. The neighbours
// of that quotient are searched instead; nothing when none matches.
std::optional<std::int64_t> snapped_grid_coordinate(double v, double grid_size);

// Whether the closed segment from grid point a to grid point b contains a
// point of pixel p's cell. Touching only an open side of the cell, or
// passing through a corner that belongs to another pixel, is no hit.
bool hot_pixel_hit(const GridPoint& p, const GridPoint& a, const GridPoint& b);

// The pixel of the point where the grid segments a-b and c-d cross properly
// (each one's ends strictly on opposite sides of the other's line), found
// exactly from the rational crossing point.
GridPoint crossing_pixel(const GridPoint& a, const GridPoint& b, const GridPoint& c, const GridPoint& d);

// Orders the vertices of one segment along its grid direction exactly.
// A vertex with grid point G has key (G - a) . (b - a), a 128-bit integer:
// the start has key 0 and the end dx^2 + dy^2. Along a segment the pixels it
// hits change monotonically in each coordinate, so distinct hit pixels have
// distinct keys in the order the segment visits them.
class GridDirectionOrder {
 public:
  GridDirectionOrder(const GridPoint& a, const GridPoint& b);

  __int128 key(const GridPoint& g) const;

  // grid_direction_less: u before v when u's key is smaller.
  bool operator()(const GridPoint& u, const GridPoint& v) const { return key(u) < key(v); }

 private:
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
