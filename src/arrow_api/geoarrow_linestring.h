// The GeoArrow line-string reader: a checked view of a geoarrow.linestring
// array with separated or interleaved coordinates and 32- or 64-bit offsets.
#pragma once

#include <cstdint>

#include "arrow_api/array_view.h"
#include "arrow_api/geoarrow_type.h"

namespace facetloom::arrow {

class LineStringArray {
 public:
  std::int64_t rows() const { return rows_; }
  bool is_valid(std::int64_t row) const { return validity_.is_valid(row); }
  // Row `row` holds the coordinates begin(row) .. end(row) - 1.
  std::int64_t begin(std::int64_t row) const { return off32_ ? off32_[row] : off64_[row]; }
  std::int64_t end(std::int64_t row) const { return off32_ ? off32_[row + 1] : off64_[row + 1]; }
  double x(std::int64_t k) const { return xs_[k * stride_]; }
  double y(std::int64_t k) const { return ys_[k * stride_]; }
  // Segments the non-null rows hold: the sum of (coordinates - 1) over rows
  // of two or more, fewer than the coordinates since the rows are disjoint.
  std::int64_t segment_count() const { return segment_count_; }

 private:
  friend Expected<LineStringArray> read_linestring_array(const ArrayData&, const Field&);
  std::int64_t rows_ = 0;
  Validity validity_;
  const std::int32_t* off32_ = nullptr;
  const std::int64_t* off64_ = nullptr;
  const double* xs_ = nullptr;
  const double* ys_ = nullptr;
  std::int64_t stride_ = 1;
  std::int64_t segment_count_ = 0;
};

// Reads `array` as line strings. Rejects a field whose extension name is not
// exactly "geoarrow.linestring" (or is missing), a storage type that does not
// resolve, offsets that decrease anywhere (null rows included) and any
// non-null row whose offsets leave the coordinates.
Expected<LineStringArray> read_linestring_array(const ArrayData& array, const Field& field);

}  // namespace facetloom::arrow
