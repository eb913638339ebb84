// The two grid rounding rules. z is never rounded.
#pragma once

#include <cmath>
#include <optional>

#include "options/options.h"

namespace facetloom {

// The grid index of v: round(v / grid_size), halves away from zero.
inline double grid_index(double v, double grid_size) { return std::round(v / grid_size); }

// Grid: round(v / grid_size) * grid_size, halves away from zero.
inline double round_to_grid(double v, double grid_size) { return grid_index(v, grid_size) * grid_size; }

// GeosCompat: floor(|q| + 0.5) * s * grid_size with q = v / grid_size, the sum
// an ordinary double addition and s the sign of q's sign bit (NaN stays NaN).
inline double round_to_grid_geos_compat(double v, double grid_size) {
  double q = v / grid_size;
  if (std::isnan(q)) return q;
  double s = std::signbit(q) ? -1.0 : 1.0;
  return std::floor(std::fabs(q) + 0.5) * s * grid_size;
}

inline double round_to_grid(double v, double grid_size, SnapStrategy rule) {
  return rule == SnapStrategy::GeosCompat ? round_to_grid_geos_compat(v, grid_size)
                                          : round_to_grid(v, grid_size);
}

// The rounding of v by `rule`, or nothing when v and grid_size are finite and
// the rounding is not (v / grid_size or the product with grid_size
// overflows). A grid size that is not finite still yields its non-finite
// coordinates.
inline std::optional<double> round_to_grid_finite(double v, double grid_size, SnapStrategy rule) {
  const double r = round_to_grid(v, grid_size, rule);
  if (std::isfinite(v) && std::isfinite(grid_size) && !std::isfinite(r)) return std::nullopt;
  return r;
}

}  // namespace facetloom
