// Column (structure-of-arrays) layout of one ring's coordinates, the input of
// the point-in-ring kernels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/geometry.h"

namespace facetloom {

// Read-only view of one column.
class RingColumn {
 public:
  RingColumn() = default;
  RingColumn(const double* data, std::size_t size) : data_(data), size_(size) {}
  const double* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  double operator[](std::size_t i) const { return data_[i]; }
  const double* begin() const { return data_; }
  const double* end() const { return data_ + size_; }

 private:
  const double* data_ = nullptr;
  std::size_t size_ = 0;
};

// x and y of every coordinate of a closed ring, in ring order. Both columns
// are padded to a multiple of 4 by repeating the last coordinate, so a
// four-wide load never leaves the column; the padding is never part of an edge.
// The two columns share one allocation, x first, so a short ring's columns lie
// on neighbouring cache lines.
class RingSoa {
 public:
  RingColumn x;
  RingColumn y;
  std::uint64_t vertex_count = 0;  // n, the closing coordinate included

  RingSoa() = default;
  RingSoa(const RingSoa& other) { *this = other; }
  RingSoa(RingSoa&& other) noexcept { *this = std::move(other); }
  RingSoa& operator=(const RingSoa& other);
  RingSoa& operator=(RingSoa&& other) noexcept;

  friend RingSoa build_ring_soa(const Ring& coords);

 private:
  void point_columns();  // sets x and y over storage_
  std::vector<double> storage_;
};

// Builds the columns of a ring's coordinates (z dropped).
RingSoa build_ring_soa(const Ring& coords);

}  // namespace facetloom
