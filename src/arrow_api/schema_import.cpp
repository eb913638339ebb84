#include "arrow_api/schema_import.h"

#include <cstring>
#include <unordered_set>

#include "arrow_api/addressable.h"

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

// Every schema met so far in one import, the root included. Each is met
// once in a tree, so the set holds one entry per field: a schema met again
// ends the walk, and the field bound caps the set's size.
using Seen = std::unordered_set<const ArrowSchema*>;

std::string field_named(const char* name) { return "field \"" + std::string(name ? name : "") + "\""; }

// Marks `listed` as met; false when it was met before. A null pointer is
// left to its own import, which refuses it.
bool first_meeting(Seen& seen, const ArrowSchema* listed) { return listed == nullptr || seen.insert(listed).second; }

// The failure of a schema that `owner` lists at `place` ("child 1", "its
// dictionary") after it was met before. A schema met before has passed its
// own checks, so its name can be read.
Expected<Field> listed_again(const ArrowSchema& owner, const std::string& place, const ArrowSchema& listed) {
  return fail("ArrowSchema " + field_named(owner.name) + " lists " + field_named(listed.name) + " again as " + place +
              ": a schema must be a tree");
}

Expected<Field> import_level(const ArrowSchema* schema, int depth, Seen& seen) {
  if (depth > kMaxNestingDepth) return fail("ArrowSchema nesting is too deep");
  if (schema == nullptr) return fail("ArrowSchema child is null");
  if (schema->release == nullptr) return fail("Cannot import released ArrowSchema");
  if (schema->format == nullptr) return fail("ArrowSchema format is null");
  const auto fields = static_cast<std::int64_t>(seen.size());
  if (fields > kMaxSchemaFields) {
    return fail("ArrowSchema " + field_named(schema->name) + " is field " + std::to_string(fields) + ", beyond the " +
                std::to_string(kMaxSchemaFields) + " fields a schema may hold");
  }

  Expected<DataType> parsed = parse_format(schema->format);
  if (!parsed) return std::move(parsed).error();

  Field field;
  field.name = schema->name ? schema->name : "";
  field.nullable = (schema->flags & ARROW_FLAG_NULLABLE) != 0;
  Expected<Metadata> metadata = decode_metadata(schema->metadata);
  if (!metadata) return std::move(metadata).error();
  field.metadata = std::move(metadata).value();
  field.type = std::move(parsed).value();

  // The child count is checked before any child pointer is read: the table
  // is only as long as the producer says, and a count that no table could
  // hold, or that alone passes the field bound, reads nothing.
  const std::int64_t n_children = schema->n_children;
  if (n_children < 0) return fail("ArrowSchema has a negative child count");
  if (!addressable(n_children - 1, sizeof(ArrowSchema*))) {
    return fail("ArrowSchema " + field_named(schema->name) + " claims " + std::to_string(n_children) +
                " children, more than any memory holds");
  }
  if (n_children > kMaxSchemaFields) {
    return fail("ArrowSchema " + field_named(schema->name) + " claims " + std::to_string(n_children) +
                " children, more than the " + std::to_string(kMaxSchemaFields) + " fields a schema may hold");
  }
  if (n_children > 0 && schema->children == nullptr) return fail("ArrowSchema children are null");
  const std::int64_t required = required_children(field.type);
  if (required >= 0 && n_children != required) {
    return fail("ArrowSchema of type " + std::string(schema->format) + " has " + std::to_string(n_children) +
                " children, expected " + std::to_string(required));
  }
  // A struct may have any number of children up to the field bound, so its
  // count is only a claim until each child has imported: its list grows
  // child by child. Every other count has just been checked against the type.
  if (required >= 0) field.type.children.reserve(static_cast<std::size_t>(required));
  for (std::int64_t i = 0; i < n_children; ++i) {
    const ArrowSchema* listed = schema->children[i];
    if (!first_meeting(seen, listed)) return listed_again(*schema, "child " + std::to_string(i), *listed);
    Expected<Field> child = import_level(listed, depth + 1, seen);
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
    if (!first_meeting(seen, schema->dictionary)) return listed_again(*schema, "its dictionary", *schema->dictionary);
    Expected<Field> values = import_level(schema->dictionary, depth + 1, seen);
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

Expected<Field> import_field(const ArrowSchema* schema) {
  Seen seen;
  if (schema != nullptr) seen.insert(schema);
  return import_level(schema, 0, seen);
}

}  // namespace facetloom::arrow
