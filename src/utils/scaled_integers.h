// Finite doubles as big integers over one common power of two, for the exact
// fallbacks of the geometric predicates and measures.
#pragma once

#include <boost/multiprecision/cpp_int.hpp>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace facetloom {

// Writes w[i] with v[i] = w[i] * 2^e for all i and returns e (0 when every
// value is zero). Every v[i] must be finite.
inline int to_scaled_integers(const double* v, std::size_t n, boost::multiprecision::cpp_int* w) {
  int min_exp = 0;
  bool any = false;
  for (std::size_t i = 0; i < n; ++i) {
    int e = 0;
    const double m = std::frexp(v[i], &e);  // v = m * 2^e, 0.5 <= |m| < 1
    const auto mant = static_cast<std::int64_t>(std::ldexp(m, 53));
    if (mant != 0 && (!any || e - 53 < min_exp)) {
      min_exp = e - 53;
      any = true;
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    int e = 0;
    const auto mant = static_cast<std::int64_t>(std::ldexp(std::frexp(v[i], &e), 53));
    w[i] = mant;
    if (mant != 0) w[i] <<= (e - 53 - min_exp);
  }
  return min_exp;
}

}  // namespace facetloom
