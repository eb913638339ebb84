// Arrow data types and fields as this library sees them after import: the
// type tree parsed from the C Data Interface format strings, with field names,
// nullability and key-value metadata.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/expected.h"

namespace facetloom::arrow {

enum class TypeId : std::uint8_t {
  Null, Boolean,
  Int8, UInt8, Int16, UInt16, Int32, UInt32, Int64, UInt64,
  Float16, Float32, Float64,
  Binary, LargeBinary, BinaryView, Utf8, LargeUtf8, Utf8View,
  FixedSizeBinary, Decimal,
  Date32, Date64, Time32, Time64, Timestamp, Duration, Interval,
  List, LargeList, ListView, LargeListView, FixedSizeList, Struct, Map,
  SparseUnion, DenseUnion, RunEndEncoded,
  Dictionary,
};

using Metadata = std::vector<std::pair<std::string, std::string>>;

struct Field;

struct DataType {
  TypeId id = TypeId::Null;
  // The format string's parameter text after the ':' (fixed widths, decimal
  // precision and scale, time units, time zone, union type codes).
  std::string param;
  // Byte width (FixedSizeBinary) or list size (FixedSizeList).
  std::int64_t fixed_size = 0;
  std::vector<Field> children;
  // Dictionary only: the index type is `index_id`, the value type `values`.
  TypeId index_id = TypeId::Int32;
  std::shared_ptr<const DataType> values;

  bool is_list() const { return id == TypeId::List || id == TypeId::LargeList; }
};

struct Field {
  std::string name;
  bool nullable = true;
  DataType type;
  Metadata metadata;

  const std::string* find_metadata(std::string_view key) const;
};

// Parses one format string of the C Data Interface. Nested types get their
// id here; their children are filled by the schema import. Without
// `keep_param` the format is checked all the same, but the parameter text
// that repeats part of it (a time zone, decimal digits, union type codes) is
// left empty, so that a walk which only checks a schema copies no text.
Expected<DataType> parse_format(std::string_view format, bool keep_param = true);

// Human-readable texts of types and fields, used in error messages. Each
// quotes names and metadata cut as message_text.h does and stops at
// kMaxDebugTextBytes, ending in "..." where it was cut.
std::string type_to_string(const DataType& type);
std::string field_to_string(const Field& field);

// Layout facts the array import checks against.
int expected_buffer_count(const DataType& type);  // -1: variadic (views)

}  // namespace facetloom::arrow
