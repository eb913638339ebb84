// Exact ring area with big integers, for the rings whose double-double sum
// cannot certify the rounded value (huge, tiny or very spread coordinates,
// or an area within a hair of a rounding boundary).
#include "utils/ring_area.h"

#include <boost/multiprecision/cpp_int.hpp>
#include <cstdint>
#include <limits>

#include "utils/scaled_integers.h"

namespace facetloom::ring_area_detail {
namespace {

using boost::multiprecision::cpp_int;

// m * 2^k rounded to the nearest double, ties to even, with m != 0. Never
// rounds to zero: below the smallest subnormal it gives that subnormal.
double round_scaled(const cpp_int& m, long k) {
  const bool negative = m < 0;
  const cpp_int mag = negative ? cpp_int(-m) : m;
  const long bits = static_cast<long>(boost::multiprecision::msb(mag)) + 1;
  const long top = bits - 1 + k;  // mag * 2^k lies in [2^top, 2^(top + 1))
  double result;
  if (top > 1023) {
    result = std::numeric_limits<double>::infinity();
  } else if (top < -1075) {
    result = std::numeric_limits<double>::denorm_min();
  } else {
    // Significant bits the result can hold at this magnitude.
    const long precision = top >= -1022 ? 53 : 53 - (-1022 - top);
    const long shift = bits - precision;
    if (shift <= 0) {
      result = std::ldexp(static_cast<double>(static_cast<std::uint64_t>(mag)), static_cast<int>(k));
    } else {
      using boost::multiprecision::bit_test;
      using boost::multiprecision::lsb;
      std::uint64_t q = static_cast<std::uint64_t>(cpp_int(mag >> shift));
      // The dropped bits are above one half when their top bit is set and
      // any bit below it too; exactly one half when only the top bit is.
      const auto half_bit = static_cast<unsigned>(shift - 1);
      if (bit_test(mag, half_bit) && (lsb(mag) < half_bit || (q & 1) != 0)) q += 1;
      // q has at most precision + 1 bits and lands on the double grid, so the
      // scaling is exact (or overflows to infinity, the correct rounding).
      result = std::ldexp(static_cast<double>(q), static_cast<int>(k + shift));
      if (result == 0.0) result = std::numeric_limits<double>::denorm_min();
    }
  }
  return negative ? -result : result;
}

}  // namespace

double exact_signed_ring_area(const std::vector<double>& xy) {
  const std::size_t count = xy.size();
  for (double v : xy) {
    if (!std::isfinite(v)) return std::numeric_limits<double>::quiet_NaN();
  }
  // Every coordinate as an integer times 2^min_exp.
  std::vector<cpp_int> w(count);
  const int min_exp = to_scaled_integers(xy.data(), count, w.data());
  const std::size_t n = count / 2;
  cpp_int twice;  // twice the area, in units of 2^(2 min_exp)
  for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
    twice += w[2 * j] * w[2 * i + 1] - w[2 * j + 1] * w[2 * i];
  }
  if (twice == 0) return 0.0;
  return round_scaled(twice, 2L * min_exp - 1);
}

}  // namespace facetloom::ring_area_detail
