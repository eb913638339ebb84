// Exact signs of 2x2 determinants of coordinate differences.
//
// Both predicates here are the sign of one kernel,
//   (a - b)(c - d) - (e - f)(g - h)
// for doubles a..h, evaluated as if the differences and products were exact:
//  - orient2d: (ax - cx)(by - cy) - (ay - cy)(bx - cx), positive when a, b, c
//    run counter-clockwise (c lies to the left of the directed line a -> b);
//  - along_direction: (u - v).(p1 - p0) = (ux - vx)(x1 - x0) - (uy - vy)(y0 - y1),
//    negative when u comes before v on the way from p0 to p1.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

namespace facetloom {

// Shewchuk's error bound of the floating filter, (3 + 16 eps) eps with
// eps = 2^-53: the sign of a rounded difference of two products of rounded
// differences is certain when its magnitude exceeds this times the sum of the
// products' magnitudes (and no product left the normal range).
inline constexpr double kOrientErrorBound = 3.3306690621773724e-16;

// The whole kernel: the floating-point filter, then the exact stages when the
// filter cannot certify the sign. Returns the filter's value when it is
// certain, else -1.0, 0.0 or +1.0.
double difference_det2_adaptive(double a, double b, double c, double d, double e, double f, double g,
                                double h);

// True when v is zero or of magnitude in [2^-480, 2^480] (which also rules
// out NaN and infinities): a product of two such differences cannot leave
// the normal range. Tested on the magnitude's bit pattern, which orders like
// the magnitude.
inline bool filter_range(double v) {
  const std::uint64_t m = std::bit_cast<std::uint64_t>(v) & 0x7fffffffffffffffULL;
  constexpr std::uint64_t lo = std::bit_cast<std::uint64_t>(0x1p-480);
  constexpr std::uint64_t hi = std::bit_cast<std::uint64_t>(0x1p+480);
  return (m - lo <= hi - lo) | (m == 0);
}

// The floating filter of (a - b)(c - d) - (e - f)(g - h): its value, and
// whether the filter certifies that value's sign.
struct FilteredDet2 {
  double det;
  bool certain;
};

inline FilteredDet2 difference_det2_filter(double a, double b, double c, double d, double e, double f, double g,
                                           double h) {
  const double ab = a - b, cd = c - d, ef = e - f, gh = g - h;
  const double detleft = ab * cd;
  const double detright = ef * gh;
  const double det = detleft - detright;
  if (!(filter_range(ab) & filter_range(cd) & filter_range(ef) & filter_range(gh))) return {det, false};
  // Shewchuk's bound for a difference of two products of rounded differences.
  const double errbound = kOrientErrorBound * (std::fabs(detleft) + std::fabs(detright));
  return {det, det > errbound || -det > errbound};
}

// The floating filter alone: +1 or -1 when it certifies the sign of
// (a - b)(c - d) - (e - f)(g - h), 0 when it cannot (the exact sign may
// still be anything).
inline int difference_det2_filtered_sign(double a, double b, double c, double d, double e, double f, double g,
                                         double h) {
  const FilteredDet2 r = difference_det2_filter(a, b, c, d, e, f, g, h);
  return r.certain ? (r.det > 0.0) - (r.det < 0.0) : 0;
}

// Returns a value whose sign is exactly the sign of
// (a - b)(c - d) - (e - f)(g - h) (the magnitude is an approximation). Exact
// for all finite inputs, including huge and subnormal magnitudes.
//
// The filter's certain case is inline, since the noders call the predicates
// millions of times per round; everything else goes to
// difference_det2_adaptive, which repeats the filter and returns the same
// value the inline part would have.
inline double difference_det2(double a, double b, double c, double d, double e, double f, double g, double h) {
  const FilteredDet2 r = difference_det2_filter(a, b, c, d, e, f, g, h);
  if (r.certain) return r.det;
  return difference_det2_adaptive(a, b, c, d, e, f, g, h);
}

// The orientation of a, b, c: a value whose sign is exactly the sign of
// (ax - cx)(by - cy) - (ay - cy)(bx - cx).
inline double orient2d(double ax, double ay, double bx, double by, double cx, double cy) {
  return difference_det2(ax, cx, by, cy, ay, cy, bx, cx);
}

// -1, 0 or +1.
inline int orient2d_sign(double ax, double ay, double bx, double by, double cx, double cy) {
  double d = orient2d(ax, ay, bx, by, cx, cy);
  return (d > 0.0) - (d < 0.0);
}

// True when the filter alone certifies that the four corners of the box
// [min_x, max_x] x [min_y, max_y] lie strictly on one side of the line
// through a and b. The orientation is linear in the point, so then every
// point of the box does, and no segment inside the box meets the line. False
// says nothing.
inline bool line_clears_box(double ax, double ay, double bx, double by, double min_x, double min_y, double max_x,
                            double max_y) {
  const int s = difference_det2_filtered_sign(ax, min_x, by, min_y, ay, min_y, bx, min_x);
  if (s == 0) return false;
  return difference_det2_filtered_sign(ax, max_x, by, min_y, ay, min_y, bx, max_x) == s &&
         difference_det2_filtered_sign(ax, min_x, by, max_y, ay, max_y, bx, min_x) == s &&
         difference_det2_filtered_sign(ax, max_x, by, max_y, ay, max_y, bx, max_x) == s;
}

// The order of u and v along the direction from p0 to p1: a value whose sign
// is exactly the sign of (u - v).(p1 - p0), with every difference exact. It
// is negative when u's projection onto the line p0 -> p1 comes before v's,
// and zero only when the two projections coincide (or p0 == p1). Unlike a
// position t = (u - p0).d / |d|^2 in floating point, it neither underflows
// to a tie nor needs |d|^2 to be representable.
inline double along_direction(double ux, double uy, double vx, double vy, double x0, double y0, double x1,
                              double y1) {
  return difference_det2(ux, vx, x1, x0, uy, vy, y0, y1);
}

// -1, 0 or +1.
inline int along_direction_sign(double ux, double uy, double vx, double vy, double x0, double y0, double x1,
                                double y1) {
  const double d = along_direction(ux, uy, vx, vy, x0, y0, x1, y1);
  return (d > 0.0) - (d < 0.0);
}

}  // namespace facetloom
