/*
 * Copies a ring's coordinates into one padded buffer and keeps the x and y views pointing into the
 * object's own buffer: building, copying and moving all end by re-pointing them, since views kept
 * from another object would point into that object's storage.
 */
#include "utils/soa.h"

#include <utility>

namespace facetloom {

void RingSoa::point_columns() {
  const std::size_t padded = storage_.size() / 2;
  x = RingColumn(storage_.data(), padded);
  y = RingColumn(storage_.data() + padded, padded);
}

RingSoa& RingSoa::operator=(const RingSoa& other) {
  if (this != &other) {
    storage_ = other.storage_;
    vertex_count = other.vertex_count;
    point_columns();
  }
  return *this;
}

RingSoa& RingSoa::operator=(RingSoa&& other) noexcept {
  if (this != &other) {
    storage_ = std::move(other.storage_);
    vertex_count = other.vertex_count;
    point_columns();
    other.storage_.clear();
    other.vertex_count = 0;
    other.point_columns();
  }
  return *this;
}

RingSoa build_ring_soa(const Ring& coords) {
  RingSoa soa;
  const std::size_t n = coords.size();
  soa.vertex_count = n;
  if (n == 0) return soa;
  // Rounds up to a multiple of 4: n = 5 gives 8, so storage holds 16 doubles and y starts at index
  // 8.
  const std::size_t padded = (n + 3) / 4 * 4;
  soa.storage_.resize(2 * padded);
  double* x = soa.storage_.data();
  double* y = x + padded;
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = coords[i].x;
    y[i] = coords[i].y;
  }
  for (std::size_t i = n; i < padded; ++i) {
    x[i] = coords[n - 1].x;
    y[i] = coords[n - 1].y;
  }
  soa.point_columns();
  return soa;
}

}  // namespace facetloom
