#include "noding/hot_pixel_grid.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <stdexcept>

#include "utils/grid_round.h"

namespace facetloom {

std::optional<std::int64_t> grid_coordinate(double v, double grid_size) {
  const double q = grid_index(v, grid_size);
  // Written so that NaN fails the check along with the infinities.
  if (!(std::fabs(q) <= kMaxExactGridCoordinate)) return std::nullopt;
  return static_cast<std::int64_t>(q);
}

std::optional<GridPoint> grid_point_of(double x, double y, double grid_size) {
  const auto gx = grid_coordinate(x, grid_size);
  if (!gx) return std::nullopt;
  const auto gy = grid_coordinate(y, grid_size);
  if (!gy) return std::nullopt;
  return GridPoint{*gx, *gy};
}

bool hot_pixel_hit(const GridPoint& p, const GridPoint& a, const GridPoint& b) {
  if (p == a || p == b) return true;
  // Grid coordinates are at most 2^52 in magnitude, so the coordinates and
  // their differences (at most 2^53) are exact in f64.
  const double px = static_cast<double>(p.gx), py = static_cast<double>(p.gy);
  const double ax = static_cast<double>(a.gx), ay = static_cast<double>(a.gy);
  const std::int64_t idx = b.gx - a.gx, idy = b.gy - a.gy;
  const double dx = static_cast<double>(idx), dy = static_cast<double>(idy);

  // Slab clipping of the parameter interval [0, 1] against the open square.
  double lo = 0.0, hi = 1.0;
  if (idx == 0) {
    if (!(px - 0.5 < ax && ax < px + 0.5)) return false;
  } else {
    const double t1 = (px - 0.5 - ax) / dx;
    const double t2 = (px + 0.5 - ax) / dx;
    lo = std::max(std::min(t1, t2), 0.0);
    hi = std::min(std::max(t1, t2), 1.0);
    if (!(hi > lo)) return false;
  }
  if (idy == 0) return py - 0.5 < ay && ay < py + 0.5;
  const double t1 = (py - 0.5 - ay) / dy;
  const double t2 = (py + 0.5 - ay) / dy;
  lo = std::max(lo, std::min(t1, t2));
  hi = std::min(hi, std::max(t1, t2));
  return hi > lo;
}

GridDirectionOrder::GridDirectionOrder(double grid_size, const GridPoint& a, const GridPoint& b)
    : grid_size_(grid_size), a_(a), dx_(b.gx - a.gx), dy_(b.gy - a.gy) {}

__int128 GridDirectionOrder::key(double x, double y) const {
  const auto g = grid_point_of(x, y, grid_size_);
  if (!g) throw std::logic_error("validated grid coordinate");
  // Differences fit in 54 bits, products in 107, their sum in 108.
  const __int128 ex = static_cast<__int128>(g->gx - a_.gx);
  const __int128 ey = static_cast<__int128>(g->gy - a_.gy);
  return ex * dx_ + ey * dy_;
}

std::vector<PixelEntry> hot_pixel_point_entries(const std::vector<GridPoint>& pixels) {
  std::vector<PixelEntry> entries;
  entries.reserve(pixels.size());
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    entries.emplace_back(IndexPoint(static_cast<double>(pixels[i].gx), static_cast<double>(pixels[i].gy)),
                         i);
  }
  return entries;
}

std::vector<std::size_t> pixels_in_box(const PixelTree& tree, double min_x, double min_y, double max_x,
                                       double max_y) {
  std::vector<PixelEntry> found;
  tree.query(bgi::intersects(IndexBox(IndexPoint(min_x, min_y), IndexPoint(max_x, max_y))),
             std::back_inserter(found));
  std::vector<std::size_t> indices;
  indices.reserve(found.size());
  for (const auto& entry : found) indices.push_back(entry.second);
  std::sort(indices.begin(), indices.end());
  return indices;
}

}  // namespace facetloom
