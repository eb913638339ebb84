#include "arrow_api/schema_import.h"

#include <cstring>

namespace facetloom::arrow {
namespace {

Expected<Field> fail(std::string text) { return PolygonizeError::arrow_error(std::move(text)); }

std::int32_t read_i32(const char*& p) {
  std::int32_t v;
  std::memcpy(&v, p, sizeof v);
  p += sizeof v;
  return v;
}

bool is_integer(TypeId id) {
  switch (id) {
    case TypeId::Int8: case TypeId::UInt8: case TypeId::Int16: case TypeId::UInt16:
    case TypeId::Int32: case TypeId::UInt32: case TypeId::Int64: case TypeId::UInt64:
      return true;
    default:
      return false;
  }
}

std::size_t union_code_count(const std::string& codes) {
  if (codes.empty()) return 0;
  std::size_t n = 1;
  for (char c : codes) n += c == ',';
  return n;
}

// The number of children a type must have; -1 for any number.
std::int64_t required_children(const DataType& type) {
  switch (type.id) {
    case TypeId::List: case TypeId::LargeList: case TypeId::ListView: case TypeId::LargeListView:
    case TypeId::FixedSizeList: case TypeId::Map:
      return 1;
    case TypeId::RunEndEncoded: return 2;
    case TypeId::Struct: return -1;
    case TypeId::SparseUnion: case TypeId::DenseUnion:
      return static_cast<std::int64_t>(union_code_count(type.param));
    default: return 0;
  }
}

Expected<Field> import_level(const ArrowSchema* schema, int depth) {
  if (depth > kMaxNestingDepth) return fail("ArrowSchema nesting is too deep");
  if (schema == nullptr) return fail("ArrowSchema child is null");
  if (schema->release == nullptr) return fail("Cannot import released ArrowSchema");
  if (schema->format == nullptr) return fail("ArrowSchema format is null");

  Expected<DataType> parsed = parse_format(schema->format);
  if (!parsed) return std::move(parsed).error();

  Field field;
  field.name = schema->name ? schema->name : "";
  field.nullable = (schema->flags & ARROW_FLAG_NULLABLE) != 0;
  Expected<Metadata> metadata = decode_metadata(schema->metadata);
  if (!metadata) return std::move(metadata).error();
  field.metadata = std::move(metadata).value();
  field.type = std::move(parsed).value();

  if (schema->n_children < 0) return fail("ArrowSchema has a negative child count");
  if (schema->n_children > 0 && schema->children == nullptr) return fail("ArrowSchema children are null");
  const std::int64_t required = required_children(field.type);
  if (required >= 0 && schema->n_children != required) {
    return fail("ArrowSchema of type " + std::string(schema->format) + " has " +
                std::to_string(schema->n_children) + " children, expected " + std::to_string(required));
  }
  // A struct may have any number of children, so its count is only a claim
  // until each child has imported: its list grows child by child. Every
  // other count has just been checked against the type.
  if (required >= 0) field.type.children.reserve(static_cast<std::size_t>(required));
  for (std::int64_t i = 0; i < schema->n_children; ++i) {
    Expected<Field> child = import_level(schema->children[i], depth + 1);
    if (!child) return child;
    field.type.children.push_back(std::move(child).value());
  }
  if (field.type.id == TypeId::Map) {
    const DataType& entries = field.type.children[0].type;
    if (entries.id != TypeId::Struct || entries.children.size() != 2) {
      return fail("Map entries must be a struct of two fields");
    }
  }

  if (schema->dictionary != nullptr) {
    if (!is_integer(field.type.id)) return fail("Dictionary index type must be an integer");
    Expected<Field> values = import_level(schema->dictionary, depth + 1);
    if (!values) return values;
    DataType dict;
    dict.id = TypeId::Dictionary;
    dict.index_id = field.type.id;
    dict.values = std::make_shared<const DataType>(std::move(values).value().type);
    field.type = std::move(dict);
  }
  return field;
}

}  // namespace

Expected<Metadata> decode_metadata(const char* blob) {
  Metadata out;
  if (blob == nullptr) return out;
  const char* p = blob;
  const std::int32_t n = read_i32(p);
  if (n < 0) return PolygonizeError::arrow_error("ArrowSchema metadata has a negative pair count");
  // The pair count is only a claim until its pairs have been read, so it
  // sizes nothing: the list grows pair by pair and a malformed pair ends the
  // read before a large count can ask for memory.
  for (std::int32_t i = 0; i < n; ++i) {
    const std::int32_t key_len = read_i32(p);
    if (key_len < 0) return PolygonizeError::arrow_error("ArrowSchema metadata has a negative key length");
    std::string key(p, static_cast<std::size_t>(key_len));
    p += key_len;
    const std::int32_t value_len = read_i32(p);
    if (value_len < 0) return PolygonizeError::arrow_error("ArrowSchema metadata has a negative value length");
    std::string value(p, static_cast<std::size_t>(value_len));
    p += value_len;
    out.emplace_back(std::move(key), std::move(value));
  }
  return out;
}

Expected<Field> import_field(const ArrowSchema* schema) { return import_level(schema, 0); }

}  // namespace facetloom::arrow
