// Calling the exports with sentinel-filled outputs, and checks shared by the
// export tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "arrow_fixtures.h"

namespace ffi_test {

// Holds the two output records of one export call, every byte set to 0xAB so a test can tell
// whether the export wrote to them at all.
struct Outputs {
  ArrowArray array;
  ArrowSchema schema;

  Outputs() {
    std::memset(&array, 0xAB, sizeof array);
    std::memset(&schema, 0xAB, sizeof schema);
  }
  // Compares byte for byte against a freshly built Outputs, so true means neither record has been
  // written since construction.
  bool untouched() const {
    Outputs fresh;
    return std::memcmp(&array, &fresh.array, sizeof array) == 0 &&
           std::memcmp(&schema, &fresh.schema, sizeof schema) == 0;
  }
  // Call this only after the export has written both records: a record still holding the 0xAB
  // pattern has a non-null release pointer, and this would call it.
  void release() {
    if (array.release) array.release(&array);
    if (schema.release) schema.release(&schema);
  }
};

// True only when every byte of the array record is zero.
inline bool is_zeroed(const ArrowArray& a) {
  ArrowArray zero;
  std::memset(&zero, 0, sizeof zero);
  return std::memcmp(&a, &zero, sizeof a) == 0;
}

// The options record is passed by address; the default argument is value-initialized.
inline std::int32_t call(ArrayNode& in, SchemaNode& s, Outputs& out, PolygonizeFfiOptions options = {}) {
  return polygonize_ffi(&in.array, &s.schema, &out.array, &out.schema, &options);
}

// The JSON text is passed as a pointer and a byte count, so no terminating zero is needed or
// counted.
inline std::int32_t call_json(ArrayNode& in, SchemaNode& s, Outputs& out, const std::string& json) {
  return polygonize_with_options_ffi(&in.array, &s.schema, &out.array, &out.schema, json.data(), json.size());
}

}  // namespace ffi_test
