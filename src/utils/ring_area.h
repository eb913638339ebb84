// signed_ring_area: the exact signed area of a ring, rounded once to the
// nearest double. Positive is counter-clockwise. The sign is exact (zero only
// when the area is exactly zero) and the value does not depend on the vertex
// the ring starts at or on the direction it is read in (up to the sign).
//
// Four stages, each taken only when the one before cannot certify the
// rounded value:
//   0. integer coordinates below 2^31 in magnitude: 128-bit integer sums;
//   1. raw coordinates whose significands fit 26 bits (grid-like data): every
//      cross product is exact, and the products are summed error-free into a
//      double-double;
//   2. coordinates taken relative to the first vertex when those differences
//      are exact (else raw), products made error-free (with a fused
//      multiply-add where the processor has one, else Dekker's split; both
//      exact, so the result is the same), summed the same way;
//   3. exact big-integer arithmetic (ring_area.cpp).
// Stages 1 and 2 keep a rigorous bound on the error of the double-double's
// low part and return only when every real within that bound rounds to the
// same double.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace facetloom {
namespace ring_area_detail {

// Stage 3: the exact area rounded to nearest (ties to even) of the ring
// x0, y0, x1, y1, ... (last vertex paired with the first). A nonzero area too
// small for a subnormal gives the smallest subnormal of its sign, an area
// beyond the double range gives an infinity of its sign, and a non-finite
// coordinate gives NaN.
double exact_signed_ring_area(const std::vector<double>& xy);

inline void two_sum(double a, double b, double& s, double& e) {
  s = a + b;
  const double bv = s - a;
  const double av = s - bv;
  e = (a - av) + (b - bv);
}

// The low part of a double-double: its floating sum, a bound on the sum of
// the magnitudes of its summands, and their number.
struct LowPart {
  double sum = 0.0, magnitude = 0.0;
  std::size_t count = 0;
};

// Half of s + exact low part, where `low` holds `count` summands whose
// floating sum may be off by at most count * 2^-53 of their magnitudes
// (doubled here for the rounding of the bound itself). True and the rounded
// area in `area` when the rounding is certain; false when too close to a
// rounding boundary, tiny, or not finite.
inline bool certified_half(double s, const LowPart& low, double& area) {
  double r, d;
  two_sum(s, low.sum, r, d);
  const double bound = low.magnitude * (static_cast<double>(low.count) * 0x1p-51);
  if (!std::isfinite(r) || !std::isfinite(bound)) return false;
  if (d == 0.0 && bound == 0.0) {
    if (r != 0.0 && std::fabs(r) < 0x1p-1020) return false;  // halving would round
    area = r * 0.5;
    return true;
  }
  if (std::fabs(r) < 0x1p-1020) return false;
  // The spacing of the doubles at r, from its exponent field.
  const std::uint64_t exponent = (std::bit_cast<std::uint64_t>(r) >> 52) & 0x7ff;
  const double ulp =
      exponent > 52 ? std::bit_cast<double>((exponent - 52) << 52) : std::ldexp(1.0, static_cast<int>(exponent) - 1075);
  const bool power_of_two = (std::bit_cast<std::uint64_t>(r) & 0xfffffffffffffULL) == 0;
  // Below a power of two the next double is half as far.
  const bool may_shrink = std::fabs(d) <= bound || std::signbit(d) != std::signbit(r);
  const double half_gap = (power_of_two && may_shrink) ? ulp * 0.25 : ulp * 0.5;
  if ((std::fabs(d) + bound) * (1.0 + 0x1p-50) >= half_gap) return false;
  area = r * 0.5;
  return true;
}

// Stage 0: integer coordinates of magnitude below 2^31, summed exactly in
// 128-bit integers (the common case of integer grids).
inline bool small_integer(double v, std::int64_t& out) {
  if (!(std::fabs(v) < 0x1p31)) return false;  // also NaN
  out = static_cast<std::int64_t>(v);
  return static_cast<double>(out) == v;
}

__extension__ typedef __int128 Int128;

template <typename Points>
bool integer_area(const Points& pts, double& area) {
  const std::size_t n = pts.size();
  std::int64_t px, py;
  if (!small_integer(pts[n - 1].x, px) || !small_integer(pts[n - 1].y, py)) return false;
  Int128 twice = 0;
  for (std::size_t i = 0; i < n; ++i) {
    std::int64_t cx, cy;
    if (!small_integer(pts[i].x, cx) || !small_integer(pts[i].y, cy)) return false;
    twice += px * cy - py * cx;  // each product below 2^62, the difference below 2^63
    px = cx;
    py = cy;
  }
  // The conversions round to nearest, ties to even; halving is exact.
  const auto narrow = static_cast<std::int64_t>(twice);
  area = (narrow == twice ? static_cast<double>(narrow) : static_cast<double>(twice)) * 0.5;
  return true;
}

// Significand of 26 bits or fewer and magnitude in [2^-480, 2^480], or zero:
// the product of two such values is exact and normal.
inline bool fits_exact_product(double v) {
  const std::uint64_t b = std::bit_cast<std::uint64_t>(v);
  const std::uint64_t m = b & 0x7fffffffffffffffULL;
  constexpr std::uint64_t lo = std::bit_cast<std::uint64_t>(0x1p-480);
  constexpr std::uint64_t hi = std::bit_cast<std::uint64_t>(0x1p+480);
  return ((b & 0x7ffffffULL) == 0) & ((m - lo <= hi - lo) | (m == 0));
}

// Stage 1: certain only when every product and partial sum was exact, as
// on grid-like data; anything else goes on to stage 2.
template <typename Points>
bool short_significand_area(const Points& pts, double& area) {
  const std::size_t n = pts.size();
  double px = pts[n - 1].x, py = pts[n - 1].y;
  if (!(fits_exact_product(px) & fits_exact_product(py))) return false;
  bool exact = true;
  double s = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double cx = pts[i].x, cy = pts[i].y;
    double t, e1, e2;
    two_sum(px * cy, -(py * cx), t, e1);
    two_sum(s, t, s, e2);
    exact &= fits_exact_product(cx) & fits_exact_product(cy) & (e1 == 0.0) & (e2 == 0.0);
    px = cx;
    py = cy;
  }
  return exact && certified_half(s, LowPart{}, area);
}

// Dekker's split of a value of magnitude below 2^996 into two halves of at
// most 26 significant bits each.
inline void split(double a, double& hi, double& lo) {
  const double c = 134217729.0 * a;  // 2^27 + 1
  hi = c - (c - a);
  lo = a - hi;
}

// a * b - p exactly, for p = a * b rounded and a, b in the split range.
struct DekkerProductError {
  double operator()(double a, double b, double p) const {
    double ah, al, bh, bl;
    split(a, ah, al);
    split(b, bh, bl);
    return ((ah * bh - p) + ah * bl + al * bh) + al * bl;
  }
};

// The same with one fused multiply-add; only inlined into code built for FMA.
struct FusedProductError {
  double operator()(double a, double b, double p) const { return __builtin_fma(a, b, -p); }
};

// Magnitude in [2^-480, 2^480], or zero: products and their error terms stay
// normal and exact.
inline bool in_split_range(double v) {
  const std::uint64_t m = std::bit_cast<std::uint64_t>(v) & 0x7fffffffffffffffULL;
  constexpr std::uint64_t lo = std::bit_cast<std::uint64_t>(0x1p-480);
  constexpr std::uint64_t hi = std::bit_cast<std::uint64_t>(0x1p+480);
  return (m - lo <= hi - lo) | (m == 0);
}

enum class Stage2 { kCertified, kInexactOrigin, kFailed };

// Stage 2 with the origin (ox, oy): every difference must be exact.
template <typename Points, typename ProductError>
[[gnu::always_inline]] inline Stage2 split_product_area(const Points& pts, double ox, double oy, double& area,
                                                        ProductError product_error) {
  const std::size_t n = pts.size();
  double s = 0.0, low = 0.0;
  double max_dx = 0.0, max_dy = 0.0;
  double pdx = 0.0, pdy = 0.0;
  for (std::size_t k = 0; k <= n; ++k) {
    const std::size_t i = k == 0 ? n - 1 : k - 1;
    const double x = pts[i].x, y = pts[i].y;
    const double dx = x - ox, dy = y - oy;
    // The differences must be exact: the two-difference error term is zero.
    const double bx = x - dx, by = y - dy;
    const double ex = (x - (dx + bx)) + (bx - ox), ey = (y - (dy + by)) + (by - oy);
    if (ex != 0.0 || ey != 0.0) return Stage2::kInexactOrigin;
    if (!in_split_range(dx) || !in_split_range(dy)) return Stage2::kFailed;
    const double ax = std::fabs(dx), ay = std::fabs(dy);
    max_dx = ax > max_dx ? ax : max_dx;
    max_dy = ay > max_dy ? ay : max_dy;
    if (k > 0) {
      const double p1 = pdx * dy, p2 = pdy * dx;
      const double q1 = product_error(pdx, dy, p1), q2 = product_error(pdy, dx, p2);
      double e1, e2;
      two_sum(s, p1, s, e1);
      two_sum(s, -p2, s, e2);
      low += (e1 + e2) + (q1 - q2);
    }
    pdx = dx;
    pdy = dy;
  }
  // Every product is at most P = max|dx| max|dy| and every partial sum at
  // most 2nP, so each of the 4n low summands is at most 2^-53 2nP.
  LowPart bound;
  bound.sum = low;
  bound.count = 4 * n;
  bound.magnitude = static_cast<double>(bound.count) * static_cast<double>(2 * n) * 0x1p-52 * (max_dx * max_dy);
  return certified_half(s, bound, area) ? Stage2::kCertified : Stage2::kFailed;
}

template <typename Points>
[[gnu::target("fma")]] Stage2 split_product_area_fma(const Points& pts, double ox, double oy, double& area) {
  return split_product_area(pts, ox, oy, area, FusedProductError{});
}

template <typename Points>
Stage2 split_product_area_plain(const Points& pts, double ox, double oy, double& area) {
  return split_product_area(pts, ox, oy, area, DekkerProductError{});
}

// Both give the same value: each product error is exact either way.
inline bool has_fma() {
  static const bool fma = __builtin_cpu_supports("fma");
  return fma;
}

template <typename Points>
Stage2 stage2(const Points& pts, double ox, double oy, double& area) {
  return has_fma() ? split_product_area_fma(pts, ox, oy, area) : split_product_area_plain(pts, ox, oy, area);
}

}  // namespace ring_area_detail

// Works on any sequence of points with .x and .y; z is ignored. Pairs the last
// vertex with the first, so the ring need not be closed. Fewer than 3 points
// give 0. Finite coordinates whose area is beyond the double range give an
// infinity of the area's sign; a non-finite coordinate gives NaN.
template <typename Points>
double signed_ring_area(const Points& pts) {
  namespace d = ring_area_detail;
  const std::size_t n = pts.size();
  if (n < 3) return 0.0;
  double area;
  if (d::integer_area(pts, area) || d::short_significand_area(pts, area)) return area;
  d::Stage2 st = d::stage2(pts, pts[0].x, pts[0].y, area);
  if (st == d::Stage2::kInexactOrigin) st = d::stage2(pts, 0.0, 0.0, area);
  if (st == d::Stage2::kCertified) return area;
  std::vector<double> xy;
  xy.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    xy.push_back(pts[i].x);
    xy.push_back(pts[i].y);
  }
  return d::exact_signed_ring_area(xy);
}

// -1, 0 or +1: the exact orientation of the ring (counter-clockwise positive).
// NaN coordinates give 0.
template <typename Points>
int ring_orientation(const Points& pts) {
  const double a = signed_ring_area(pts);
  return (a > 0.0) - (a < 0.0);
}

}  // namespace facetloom
