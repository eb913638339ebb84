// signed_ring_area: half the Neumaier-compensated sum of the cross products of
// the vertices taken relative to the first vertex. Positive is counter-clockwise.
#pragma once

#include <cmath>
#include <cstddef>

namespace facetloom {

// Works on any sequence of points with .x and .y; z is ignored. Pairs the last
// vertex with the first, so the ring need not be closed. Fewer than 3 points give 0.
template <typename Points>
double signed_ring_area(const Points& pts) {
  const std::size_t n = pts.size();
  if (n < 3) return 0.0;
  const double ox = pts[0].x, oy = pts[0].y;
  double px = pts[n - 1].x, py = pts[n - 1].y;
  double sum = 0.0, comp = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double cx = pts[i].x, cy = pts[i].y;
    const double term = (px - ox) * (cy - oy) - (py - oy) * (cx - ox);
    const double t = sum + term;
    if (std::fabs(term) > std::fabs(sum) || std::isnan(term) || std::isnan(sum)) {
      comp += (term - t) + sum;
    } else {
      comp += (sum - t) + term;
    }
    sum = t;
    px = cx;
    py = cy;
  }
  return (sum + comp) * 0.5;
}

}  // namespace facetloom
