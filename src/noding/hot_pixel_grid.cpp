#include "noding/hot_pixel_grid.h"

#include <algorithm>
#include <cmath>
#include <iterator>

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

std::optional<double> world_coordinate(std::int64_t q, double grid_size) {
  const double w = static_cast<double>(q) * grid_size;
  if (!std::isfinite(w)) return std::nullopt;
  return w;
}

std::optional<std::int64_t> snapped_grid_coordinate(double v, double grid_size) {
  constexpr std::int64_t kMax = 4503599627370496;  // 2^52
  const double q = grid_index(v, grid_size);
  if (!(std::fabs(q) <= kMaxExactGridCoordinate + 2.0)) return std::nullopt;
  const std::int64_t base = static_cast<std::int64_t>(q);
  // q * grid_size is strictly increasing in q over the range, so at most one
  // candidate matches.
  for (const std::int64_t c : {base, base - 1, base + 1, base - 2, base + 2}) {
    if (c >= -kMax && c <= kMax && static_cast<double>(c) * grid_size == v) return c;
  }
  return std::nullopt;
}

namespace {

// One end of a parameter interval: the fraction num / den (den > 0), with
// the end included (closed) or not.
struct Bound {
  std::int64_t num, den;
  bool closed;
};

// The sign of u - v, by exact cross multiplication (operands below 2^55).
int compare(const Bound& u, const Bound& v) {
  const __int128 l = static_cast<__int128>(u.num) * v.den;
  const __int128 r = static_cast<__int128>(v.num) * u.den;
  return (l > r) - (l < r);
}

// Narrows [lo, hi] to the parameters t at which the coordinate a + r t
// (r != 0) lies in the cell of grid coordinate p. In doubled units the cell
// runs from 2p - 1 to 2p + 1, its lower end included when p > 0 and its
// upper end when p < 0; t reaches them at (2(p - a) -+ 1) / 2r.
void clip_axis(std::int64_t p, std::int64_t a, std::int64_t r, Bound& lo, Bound& hi) {
  const std::int64_t to_low = 2 * (p - a) - 1, to_high = 2 * (p - a) + 1;
  Bound enter{to_low, 2 * r, p > 0}, leave{to_high, 2 * r, p < 0};
  if (r < 0) {
    enter = Bound{-to_high, -2 * r, p < 0};
    leave = Bound{-to_low, -2 * r, p > 0};
  }
  const int at_lo = compare(enter, lo);
  if (at_lo > 0) {
    lo = enter;
  } else if (at_lo == 0) {
    lo.closed = lo.closed && enter.closed;
  }
  const int at_hi = compare(leave, hi);
  if (at_hi < 0) {
    hi = leave;
  } else if (at_hi == 0) {
    hi.closed = hi.closed && leave.closed;
  }
}

// round(a + r * num / den), halves away from zero, for 0 <= num <= den and
// den > 0; |r| and |a| at most 2^53, num and den below 2^108.
std::int64_t round_along(std::int64_t a, std::int64_t r, __int128 num, __int128 den) {
  using u128 = unsigned __int128;
  // q = floor(r * num / den) from a floating estimate a few units off at
  // most, corrected with the exact remainder. r * num may need 161 bits, but
  // the remainder r * num - q * den of any q near the quotient is small, so
  // computing it modulo 2^128 gives it exactly.
  std::int64_t q = static_cast<std::int64_t>(
      std::floor(static_cast<double>(r) * (static_cast<double>(num) / static_cast<double>(den))));
  __int128 rem = static_cast<__int128>(static_cast<u128>(static_cast<__int128>(r)) * static_cast<u128>(num) -
                                       static_cast<u128>(static_cast<__int128>(q)) * static_cast<u128>(den));
  while (rem < 0) {
    --q;
    rem += den;
  }
  while (rem >= den) {
    ++q;
    rem -= den;
  }
  // The value is k + rem / den with 0 <= rem / den < 1.
  const std::int64_t k = a + q;
  const __int128 twice = 2 * rem;
  if (twice < den) return k;
  if (twice > den) return k + 1;
  return k >= 0 ? k + 1 : k;  // k + 1/2 rounds away from zero
}

__int128 cross(std::int64_t ux, std::int64_t uy, std::int64_t vx, std::int64_t vy) {
  return static_cast<__int128>(ux) * vy - static_cast<__int128>(uy) * vx;
}

}  // namespace

bool hot_pixel_hit(const GridPoint& p, const GridPoint& a, const GridPoint& b) {
  if (p == a || p == b) return true;
  // Every point of the segment rounds into its grid bounding box.
  if (p.gx < std::min(a.gx, b.gx) || p.gx > std::max(a.gx, b.gx)) return false;
  if (p.gy < std::min(a.gy, b.gy) || p.gy > std::max(a.gy, b.gy)) return false;
  const std::int64_t dx = b.gx - a.gx, dy = b.gy - a.gy;
  // A horizontal or vertical segment passes through the grid point itself.
  if (dx == 0 || dy == 0) return true;
  // The line misses the closed square around p when p lies farther from it
  // than half the square's extent across the line.
  const __int128 c = cross(dx, dy, p.gx - a.gx, p.gy - a.gy);
  const __int128 reach = static_cast<__int128>(dx < 0 ? -dx : dx) + (dy < 0 ? -dy : dy);
  if (2 * (c < 0 ? -c : c) > reach) return false;

  Bound lo{0, 1, true}, hi{1, 1, true};
  clip_axis(p.gx, a.gx, dx, lo, hi);
  clip_axis(p.gy, a.gy, dy, lo, hi);
  const int order = compare(lo, hi);
  return order < 0 || (order == 0 && lo.closed && hi.closed);
}

GridPoint crossing_pixel(const GridPoint& a, const GridPoint& b, const GridPoint& c, const GridPoint& d) {
  const std::int64_t rx = b.gx - a.gx, ry = b.gy - a.gy;
  const std::int64_t sx = d.gx - c.gx, sy = d.gy - c.gy;
  // The crossing is a + r * t with t = num / den in [0, 1].
  __int128 den = cross(rx, ry, sx, sy);
  __int128 num = cross(c.gx - a.gx, c.gy - a.gy, sx, sy);
  if (den < 0) {
    den = -den;
    num = -num;
  }
  return GridPoint{round_along(a.gx, rx, num, den), round_along(a.gy, ry, num, den)};
}

GridDirectionOrder::GridDirectionOrder(const GridPoint& a, const GridPoint& b)
    : a_(a), dx_(b.gx - a.gx), dy_(b.gy - a.gy) {}

__int128 GridDirectionOrder::key(const GridPoint& g) const {
  // Differences fit in 54 bits, products in 107, their sum in 108.
  const __int128 ex = static_cast<__int128>(g.gx - a_.gx);
  const __int128 ey = static_cast<__int128>(g.gy - a_.gy);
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
