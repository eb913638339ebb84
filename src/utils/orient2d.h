// Exact orientation predicate: the sign of the determinant
// (ax - cx)(by - cy) - (ay - cy)(bx - cx), positive when a, b, c run
// counter-clockwise (c lies to the left of the directed line a -> b).
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

namespace facetloom {

// The whole predicate: the floating-point filter, then the exact stages
// when the filter cannot certify the sign.
double orient2d_adaptive(double ax, double ay, double bx, double by, double cx, double cy);

// Returns a value whose sign is exactly the determinant's sign (the magnitude
// is an approximation). Exact for all finite inputs, including huge and
// subnormal magnitudes.
//
// The filter's certain case is inline, since the noders call this millions
// of times per round; everything else goes to orient2d_adaptive, which
// repeats the filter and returns the same value the inline part would have.
inline double orient2d(double ax, double ay, double bx, double by, double cx, double cy) {
  const double acx = ax - cx, bcy = by - cy, acy = ay - cy, bcx = bx - cx;
  const double detleft = acx * bcy;
  const double detright = acy * bcx;
  const double det = detleft - detright;
  // Every difference is zero or of magnitude in [2^-480, 2^480] (which also
  // rules out NaN and infinities), so no product left the normal range.
  // Tested on the magnitude's bit pattern, which orders like the magnitude.
  auto in_range = [](double v) {
    const std::uint64_t m = std::bit_cast<std::uint64_t>(v) & 0x7fffffffffffffffULL;
    constexpr std::uint64_t lo = std::bit_cast<std::uint64_t>(0x1p-480);
    constexpr std::uint64_t hi = std::bit_cast<std::uint64_t>(0x1p+480);
    return (m - lo <= hi - lo) | (m == 0);
  };
  if (in_range(acx) & in_range(bcy) & in_range(acy) & in_range(bcx)) {
    const double errbound = 3.3306690621773724e-16 * (std::fabs(detleft) + std::fabs(detright));
    if (det > errbound || -det > errbound) return det;
  }
  return orient2d_adaptive(ax, ay, bx, by, cx, cy);
}

// -1, 0 or +1.
inline int orient2d_sign(double ax, double ay, double bx, double by, double cx, double cy) {
  double d = orient2d(ax, ay, bx, by, cx, cy);
  return (d > 0.0) - (d < 0.0);
}

}  // namespace facetloom
