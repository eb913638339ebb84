// IEEE 754 total order for f64, and the variant that takes both zeros as +0.0.
#pragma once

#include <bit>
#include <cstdint>

namespace facetloom {

// A signed key whose integer order is the IEEE 754 total order of the value
// (-NaN < -inf < ... < -0.0 < +0.0 < ... < +inf < +NaN).
inline std::int64_t total_order_key(double v) {
  std::int64_t bits = std::bit_cast<std::int64_t>(v);
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

// Three-way comparison by the total order: negative, zero or positive.
inline int total_order_compare(double a, double b) {
  std::int64_t ka = total_order_key(a), kb = total_order_key(b);
  return (ka > kb) - (ka < kb);
}

inline bool total_order_less(double a, double b) { return total_order_key(a) < total_order_key(b); }

// Maps -0.0 to +0.0 and leaves every other value unchanged.
inline double positive_zero(double v) { return v == 0.0 ? 0.0 : v; }

// Total order with a zero of either sign taken as +0.0.
inline std::int64_t total_order_key_unsigned_zero(double v) { return total_order_key(positive_zero(v)); }

inline bool total_order_less_unsigned_zero(double a, double b) {
  return total_order_key_unsigned_zero(a) < total_order_key_unsigned_zero(b);
}

}  // namespace facetloom
