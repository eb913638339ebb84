// Typed read-only views over imported array data. Every view applies the
// offsets of all levels it passes through: a list's own offset, a struct's
// offset (which also shifts its columns) and each column's offset.
#pragma once

#include <cstdint>

#include "arrow_api/array_import.h"

namespace facetloom::arrow {

// A validity bitmap; no bitmap means every slot is valid.
struct Validity {
  const std::uint8_t* bits = nullptr;
  std::int64_t offset = 0;

  bool is_valid(std::int64_t i) const {
    if (bits == nullptr) return true;
    const std::int64_t bit = offset + i;
    return ((bits[bit >> 3] >> (bit & 7)) & 1) != 0;
  }
};

// The bitmap of `a`, ignored when the producer declares no nulls. `shift`
// is a parent struct's offset.
inline Validity validity_of(const ArrayData& a, std::int64_t shift = 0) {
  if (a.null_count == 0 || a.buffers.empty()) return {};
  return {static_cast<const std::uint8_t*>(a.buffers[0]), a.offset + shift};
}

// A List (int32 offsets) or LargeList (int64 offsets).
template <typename Offset>
struct ListView {
  const Offset* offsets = nullptr;  // already shifted by the list's offset
  std::int64_t length = 0;
  Validity validity;
  const ArrayData* values = nullptr;

  std::int64_t start(std::int64_t row) const { return static_cast<std::int64_t>(offsets[row]); }
  std::int64_t end(std::int64_t row) const { return static_cast<std::int64_t>(offsets[row + 1]); }
};

template <typename Offset>
ListView<Offset> list_view(const ArrayData& a) {
  ListView<Offset> view;
  view.length = a.length;
  if (a.length > 0) view.offsets = static_cast<const Offset*>(a.buffers[1]) + a.offset;
  view.validity = validity_of(a);
  view.values = &a.children[0];
  return view;
}

// A Float64 column seen through `shift` positions of its parent struct.
struct Float64Column {
  const double* values = nullptr;
  std::int64_t length = 0;

  double operator[](std::int64_t i) const { return values[i]; }
};

// Column `child` of a struct `parent`: element j is the child's element
// parent.offset + j, and the column is as long as the struct.
inline Float64Column float64_column(const ArrayData& parent, const ArrayData& child) {
  Float64Column col;
  col.length = parent.length;
  if (parent.offset + parent.length > 0) {
    col.values = static_cast<const double*>(child.buffers[1]) + child.offset + parent.offset;
  }
  return col;
}

// The Float64 values of a fixed-size list child, from element `first` on.
inline const double* float64_values(const ArrayData& a, std::int64_t first) {
  if (a.buffers.size() < 2 || a.buffers[1] == nullptr) return nullptr;
  return static_cast<const double*>(a.buffers[1]) + a.offset + first;
}

}  // namespace facetloom::arrow
