// Export of owned array data and fields through the Arrow C Data Interface.
// Every exported structure owns what it points to (buffers, children, texts)
// in its private data and frees it in its release callback. Children are
// released through their own callbacks, so a consumer may move a child out
// (copying it and nulling its release) before releasing the parent.
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "arrow_api/data_type.h"
#include "facetloom.h"

namespace facetloom::arrow {

// One buffer: absent (a null pointer, e.g. no validity bitmap) or owned values.
using OwnedBuffer = std::variant<std::monostate, std::vector<std::int32_t>, std::vector<double>>;

struct ExportArray {
  std::int64_t length = 0;
  std::vector<OwnedBuffer> buffers;
  std::vector<ExportArray> children;
};

// Moves the buffers of `data` into a new ArrowArray written to `out`
// (null_count 0, offset 0). No data is copied.
void export_array(ExportArray&& data, ArrowArray* out);

// Writes `field` into a new ArrowSchema at `out`. Fails, leaving `out`
// unwritten, when a type has no export or a text does not fit the format.
Status export_field(const Field& field, ArrowSchema* out);

// The metadata blob: int32 pair count, then each key and value as int32
// length and bytes. Fails when a count or length does not fit in int32.
Expected<std::string> encode_metadata(const Metadata& metadata);

}  // namespace facetloom::arrow
