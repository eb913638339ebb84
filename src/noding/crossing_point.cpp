// Correctly rounded crossing points.
//
// With F(p) = (a1 - a0) x (p - a0), the crossing on b is b0 + s (b1 - b0)
// with s = F(b0) / (F(b0) - F(b1)). F(b0) and F(b1) have strictly opposite
// signs for a proper crossing, so the denominator has no cancellation.
//
// Floating path: the same formula in long double (64-bit significand, 15-bit
// exponent), whose range holds every product of f64 differences, so nothing
// overflows or underflows at any f64 magnitude. Each step carries an upper
// bound on its error. A coordinate is accepted when the bound keeps the exact
// value strictly between the two midpoints around the f64 it rounds to. What
// the path along b leaves open is tried along a (the same formula with the
// roles swapped), since the bound grows with the segment's extent in that
// coordinate.
//
// Exact path: every coordinate as an integer times one common power of two,
// the coordinate as an integer quotient, and that quotient rounded to the
// nearest f64 (halves to even, subnormal results included).
#include "noding/crossing_point.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include <boost/multiprecision/cpp_int.hpp>

namespace facetloom {
namespace {

using boost::multiprecision::cpp_int;

std::atomic<std::uint64_t> fallback_count{0};

// ---- exact path -------------------------------------------------------------

// A finite double as mantissa * 2^exponent with an integer mantissa.
struct Scaled {
  std::int64_t mantissa;
  int exponent;
};

Scaled scaled(double v) {
  if (v == 0.0) return Scaled{0, 0};
  int e = 0;
  const double m = std::frexp(v, &e);  // v = m * 2^e, 0.5 <= |m| < 1
  return Scaled{static_cast<std::int64_t>(std::ldexp(m, 53)), e - 53};
}

// The nearest double to (num / den) * 2^scale, halves to even; +0.0 for 0.
double round_quotient(cpp_int num, cpp_int den, int scale) {
  if (num == 0) return 0.0;
  const bool negative = (num < 0) != (den < 0);
  if (num < 0) num = -num;
  if (den < 0) den = -den;
  // The quotient's binary exponent, within one: num / den lies in
  // (2^(nb - db - 1), 2^(nb - db + 1)).
  const long nb = static_cast<long>(boost::multiprecision::msb(num));
  const long db = static_cast<long>(boost::multiprecision::msb(den));
  long k = nb - db - 53;  // q = floor(num / (den 2^k)) gets 53 or 54 bits
  // Subnormal results have fewer bits: the last one is worth 2^-1074.
  constexpr long kMinUlpExponent = -1074;
  if (k + scale < kMinUlpExponent) k = kMinUlpExponent - scale;
  const cpp_int limit = cpp_int(1) << 53;
  cpp_int q, rem, div;
  for (;;) {
    cpp_int n = num;
    div = den;
    if (k >= 0) {
      div <<= static_cast<unsigned>(k);
    } else {
      n <<= static_cast<unsigned>(-k);
    }
    boost::multiprecision::divide_qr(n, div, q, rem);
    if (q < limit) break;
    ++k;  // one bit too many: the quotient then has exactly 53
  }
  const cpp_int twice = rem << 1;
  if (twice > div || (twice == div && (q & 1) != 0)) ++q;
  const double value = std::ldexp(static_cast<double>(static_cast<std::uint64_t>(q)), static_cast<int>(k + scale));
  return negative ? -value : value;
}

// Both coordinates' exact quotients share one denominator; `want_x` and
// `want_y` say which to round.
void exact_crossing(const Segment& a, const Segment& b, bool want_x, bool want_y, XY& out) {
  const double v[8] = {a.x0, a.y0, a.x1, a.y1, b.x0, b.y0, b.x1, b.y1};
  Scaled s[8];
  int low = std::numeric_limits<int>::max();
  for (int i = 0; i < 8; ++i) {
    s[i] = scaled(v[i]);
    if (s[i].mantissa != 0 && s[i].exponent < low) low = s[i].exponent;
  }
  if (low == std::numeric_limits<int>::max()) low = 0;
  cpp_int n[8];
  for (int i = 0; i < 8; ++i) {
    n[i] = s[i].mantissa;
    if (s[i].mantissa != 0) n[i] <<= static_cast<unsigned>(s[i].exponent - low);
  }
  const cpp_int &ax0 = n[0], &ay0 = n[1], &ax1 = n[2], &ay1 = n[3];
  const cpp_int &bx0 = n[4], &by0 = n[5], &bx1 = n[6], &by1 = n[7];
  const cpp_int dax = ax1 - ax0, day = ay1 - ay0;
  const cpp_int f0 = dax * (by0 - ay0) - day * (bx0 - ax0);
  const cpp_int f1 = dax * (by1 - ay0) - day * (bx1 - ax0);
  const cpp_int den = f0 - f1;
  if (want_x) out.x = round_quotient(bx0 * den + f0 * (bx1 - bx0), den, low);
  if (want_y) out.y = round_quotient(by0 * den + f0 * (by1 - by0), den, low);
}

// ---- floating path ----------------------------------------------------------

using Wide = long double;

// The path needs long double's exponent range for its no-overflow claim.
constexpr bool kWideUsable = std::numeric_limits<Wide>::max_exponent >= 4 * 1024 &&
                             std::numeric_limits<Wide>::min_exponent <= -4 * 1074 &&
                             std::numeric_limits<Wide>::digits >= 64;

constexpr Wide kU = std::numeric_limits<Wide>::epsilon() / 2;  // unit roundoff
// Slack for the rounding of the bound computations themselves.
constexpr Wide kSafety = 1 + 64 * kU;

// F(p) with an upper bound on its error: each difference and product adds at
// most one rounding, so |error| <= (4u + O(u^2)) (|left| + |right|).
struct Side {
  Wide value, bound;
};

inline Side side_of(Wide dax, Wide day, const Segment& a, double px, double py) {
  const Wide left = dax * (static_cast<Wide>(py) - a.y0);
  const Wide right = day * (static_cast<Wide>(px) - a.x0);
  return Side{left - right, (4.5L * kU) * (std::fabs(left) + std::fabs(right))};
}

// Half the smaller of the two gaps between the finite double r and its
// neighbours: round to nearest maps every value closer to r than this to r.
// Built from r's bits (no library call): the gap above is one ulp of r's
// binade, and below a power of two the gap is half that.
inline Wide half_gap(double r) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(r) & 0x7fffffffffffffffULL;
  const std::uint64_t e = bits >> 52;  // biased exponent, 0 for subnormals
  const std::uint64_t ue = e > 1 ? e : 1;
  const std::uint64_t ulp_bits = ue >= 53 ? (ue - 52) << 52 : std::uint64_t{1} << (ue - 1);
  const double ulp = std::bit_cast<double>(ulp_bits);
  const bool power_of_two = (bits & 0x000fffffffffffffULL) == 0 && e > 1;
  return static_cast<Wide>(ulp) * (power_of_two ? 0.25L : 0.5L);
}

// b0 + s (b1 - b0) for one coordinate, rounded to f64 when the error bound
// certifies the rounding; false otherwise.
inline bool certified_coordinate(double p0, double p1, Wide s, Wide s_error, double& out) {
  const Wide d = static_cast<Wide>(p1) - p0;
  const Wide product = s * d;
  const Wide x = p0 + product;
  // |x - exact| <= u|s d| + (u|s| + s_error)|d| + u|x|, up to second order.
  const Wide err = ((2 * kU * std::fabs(s) + s_error) * std::fabs(d) * (1 + 2 * kU) + kU * std::fabs(product) +
                    kU * std::fabs(x) * (1 + 2 * kU)) *
                   kSafety;
  const double r = static_cast<double>(x);
  if (!(std::fabs(r) <= std::numeric_limits<double>::max())) return false;
  // x - r is exact: r is x rounded, so they share a binade or r is the next
  // power of two.
  if (!(std::fabs(x - r) + err < half_gap(r))) return false;
  out = r + 0.0;  // a zero comes out as +0.0
  return true;
}

// The crossing as m0 + s (m1 - m0), with s from the sides of m's ends of
// l's line; fills the coordinates not had yet that the bound certifies.
inline void along_segment(const Segment& l, const Segment& m, bool& have_x, bool& have_y, XY& out) {
  const Wide dlx = static_cast<Wide>(l.x1) - l.x0, dly = static_cast<Wide>(l.y1) - l.y0;
  const Side f0 = side_of(dlx, dly, l, m.x0, m.y0);
  const Side f1 = side_of(dlx, dly, l, m.x1, m.y1);
  const Wide den = f0.value - f1.value;
  if (den == 0) return;
  // |s' - s| <= (E0 + E1) / |exact den of the approximations|, and the
  // subtraction and division add two roundings.
  const Wide s = f0.value / den;
  const Wide s_error =
      ((f0.bound + f1.bound) * (1 + kU) / std::fabs(den) + 2 * kU * (1 + 3 * kU) * std::fabs(s)) * kSafety;
  if (!have_x) have_x = certified_coordinate(m.x0, m.x1, s, s_error, out.x);
  if (!have_y) have_y = certified_coordinate(m.y0, m.y1, s, s_error, out.y);
}

}  // namespace

XY proper_crossing_point(const Segment& a, const Segment& b) {
  XY out;
  bool have_x = false, have_y = false;
  if constexpr (kWideUsable) {
    // Along b first; a coordinate in which b is long and the crossing near
    // zero leaves little room, and along a it may have more.
    along_segment(a, b, have_x, have_y, out);
    if (!have_x || !have_y) along_segment(b, a, have_x, have_y, out);
  }
  if (!have_x || !have_y) {
    fallback_count.fetch_add(static_cast<std::uint64_t>(!have_x) + static_cast<std::uint64_t>(!have_y),
                             std::memory_order_relaxed);
    exact_crossing(a, b, !have_x, !have_y, out);
  }
  return out;
}

std::uint64_t exact_crossing_fallbacks() { return fallback_count.load(std::memory_order_relaxed); }

}  // namespace facetloom
