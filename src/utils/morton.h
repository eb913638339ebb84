// morton_key: interleaved order-preserving top 32 bits of x and y.
#pragma once

#include <bit>
#include <cstdint>

namespace facetloom {

// The top 32 bits of the order-preserving unsigned image of a double.
inline std::uint32_t morton_coordinate_bits(double v) {
  std::uint64_t b = std::bit_cast<std::uint64_t>(v);
  std::uint64_t k = (b >> 63) ? ~b : (b ^ (std::uint64_t{1} << 63));
  return static_cast<std::uint32_t>(k >> 32);
}

// Spreads the 32 bits of v to the even bit positions of a 64-bit word.
inline std::uint64_t morton_spread(std::uint32_t v) {
  std::uint64_t x = v;
  x = (x | (x << 16)) & 0x0000FFFF0000FFFFull;
  x = (x | (x << 8)) & 0x00FF00FF00FF00FFull;
  x = (x | (x << 4)) & 0x0F0F0F0F0F0F0F0Full;
  x = (x | (x << 2)) & 0x3333333333333333ull;
  x = (x | (x << 1)) & 0x5555555555555555ull;
  return x;
}

// Bit i of k(x) becomes bit 2i of the key, bit i of k(y) bit 2i+1.
inline std::uint64_t morton_key(double x, double y) {
  return morton_spread(morton_coordinate_bits(x)) | (morton_spread(morton_coordinate_bits(y)) << 1);
}

// The node-table key: a zero of either sign enters as +0.0.
inline std::uint64_t morton_key_unsigned_zero(double x, double y) {
  return morton_key(x == 0.0 ? 0.0 : x, y == 0.0 ? 0.0 : y);
}

}  // namespace facetloom
