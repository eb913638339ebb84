#include "arrow_api/schema_import.h"

#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "arrow_api/addressable.h"
#include "arrow_api/message_text.h"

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

std::size_t union_code_count(std::string_view codes) {
  if (codes.empty()) return 0;
  std::size_t n = 1;
  for (char c : codes) n += c == ',';
  return n;
}

// The number of children a type parsed from `format` must have; -1 for any
// number. A union's codes are counted in the format, which holds them
// whether or not the type kept them.
std::int64_t required_children(const DataType& type, std::string_view format) {
  switch (type.id) {
    case TypeId::List: case TypeId::LargeList: case TypeId::ListView: case TypeId::LargeListView:
    case TypeId::FixedSizeList: case TypeId::Map:
      return 1;
    case TypeId::RunEndEncoded: return 2;
    case TypeId::Struct: return -1;
    case TypeId::SparseUnion: case TypeId::DenseUnion:
      return static_cast<std::int64_t>(union_code_count(format.substr(4)));
    default: return 0;
  }
}

// Every schema met so far in one import, the root included. Each is met
// once in a tree, so the set holds one entry per field: a schema met again
// ends the walk, and the field bound caps the set's size.
using Seen = std::unordered_set<const ArrowSchema*>;

// One walk over the schema tree. The import walks twice: first without
// copying any text, which checks everything, the text bound included, so a
// schema beyond it is refused having copied nothing; then again, copying.
struct Walk {
  Seen seen;
  // Bytes of names, formats and metadata the walk may still read.
  std::int64_t text_left = kMaxSchemaTextBytes;
  bool copy_text = true;
  // The checking walk's sizes of the metadata blobs it has read whole, so
  // that a blob many fields share is charged to each but read only once:
  // a blob of very many empty pairs costs a step per pair to read.
  std::unordered_map<const char*, std::int64_t> blob_bytes;
};

std::string field_named(const char* name) { return "field " + quoted_c_string(name); }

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

std::string text_bound_text() {
  return std::to_string(kMaxSchemaTextBytes) + " bytes of names, formats and metadata a schema may hold";
}

// The failure text of a schema whose `part` ("name", "format", "metadata")
// does not fit in what is left of the text bound.
std::string beyond_text_bound(const ArrowSchema& schema, const char* part) {
  return "ArrowSchema " + field_named(schema.name) + " has its " + part + " beyond the " + text_bound_text();
}

// Takes `bytes` from the budget; false, taking nothing, when fewer are left.
bool take(std::int64_t& left, std::int64_t bytes) {
  if (bytes > left) return false;
  left -= bytes;
  return true;
}

// The length of the C string `text`, taken from the budget. The string is
// read no further than the budget left and one byte more, so a string that
// does not fit costs no more to refuse than the budget itself.
std::optional<std::size_t> measure(const char* text, std::int64_t& left) {
  const std::size_t length = strnlen(text, static_cast<std::size_t>(left) + 1);
  if (!take(left, static_cast<std::int64_t>(length))) return std::nullopt;
  return length;
}

enum class BlobFault { None, Budget, NegativeCount, NegativeKey, NegativeValue };

// Reads a metadata blob, taking its bytes from the budget before reading
// or copying them, and appends its pairs to `out` unless it is null. The
// pair count is charged first, at kMetadataPairBytes a pair, so a count that
// the budget cannot hold is refused before any pair is read, and no count
// sizes anything.
BlobFault read_metadata(const char* blob, std::int64_t& left, Metadata* out) {
  if (blob == nullptr) return BlobFault::None;
  const char* p = blob;
  if (!take(left, sizeof(std::int32_t))) return BlobFault::Budget;
  const std::int32_t n = read_i32(p);
  if (n < 0) return BlobFault::NegativeCount;
  if (!take(left, kMetadataPairBytes * n)) return BlobFault::Budget;
  for (std::int32_t i = 0; i < n; ++i) {
    const std::int32_t key_len = read_i32(p);
    if (key_len < 0) return BlobFault::NegativeKey;
    if (!take(left, key_len)) return BlobFault::Budget;
    const char* key = p;
    p += key_len;
    const std::int32_t value_len = read_i32(p);
    if (value_len < 0) return BlobFault::NegativeValue;
    if (!take(left, value_len)) return BlobFault::Budget;
    if (out != nullptr) {
      out->emplace_back(std::string(key, static_cast<std::size_t>(key_len)),
                        std::string(p, static_cast<std::size_t>(value_len)));
    }
    p += value_len;
  }
  return BlobFault::None;
}

// read_metadata for the checking walk, which keeps no pairs and reads each
// blob once: a blob read before is charged the bytes it took then.
BlobFault check_metadata(const char* blob, Walk& walk) {
  if (blob == nullptr) return BlobFault::None;
  if (const auto known = walk.blob_bytes.find(blob); known != walk.blob_bytes.end()) {
    return take(walk.text_left, known->second) ? BlobFault::None : BlobFault::Budget;
  }
  const std::int64_t before = walk.text_left;
  const BlobFault fault = read_metadata(blob, walk.text_left, nullptr);
  if (fault == BlobFault::None) walk.blob_bytes.emplace(blob, before - walk.text_left);
  return fault;
}

// The failure text for a fault of a blob; nothing for None. `owner`, the
// schema that holds the blob, is named when given.
std::optional<std::string> blob_fault_text(BlobFault fault, const ArrowSchema* owner) {
  switch (fault) {
    case BlobFault::None: return std::nullopt;
    case BlobFault::Budget:
      if (owner != nullptr) return beyond_text_bound(*owner, "metadata");
      return "ArrowSchema metadata is beyond the " + text_bound_text();
    case BlobFault::NegativeCount: return "ArrowSchema metadata has a negative pair count";
    case BlobFault::NegativeKey: return "ArrowSchema metadata has a negative key length";
    case BlobFault::NegativeValue: return "ArrowSchema metadata has a negative value length";
  }
  return std::nullopt;
}

Expected<Field> import_level(const ArrowSchema* schema, int depth, Walk& walk) {
  if (depth > kMaxNestingDepth) return fail("ArrowSchema nesting is too deep");
  if (schema == nullptr) return fail("ArrowSchema child is null");
  if (schema->release == nullptr) return fail("Cannot import released ArrowSchema");
  if (schema->format == nullptr) return fail("ArrowSchema format is null");
  const auto fields = static_cast<std::int64_t>(walk.seen.size());
  if (fields > kMaxSchemaFields) {
    return fail("ArrowSchema " + field_named(schema->name) + " is field " + std::to_string(fields) + ", beyond the " +
                std::to_string(kMaxSchemaFields) + " fields a schema may hold");
  }

  // Every text is measured against the budget before it is parsed or
  // copied: fields may share one long string, each reading it again.
  const std::optional<std::size_t> format_length = measure(schema->format, walk.text_left);
  if (!format_length) return fail(beyond_text_bound(*schema, "format"));
  const std::string_view format(schema->format, *format_length);
  Expected<DataType> parsed = parse_format(format, walk.copy_text);
  if (!parsed) return std::move(parsed).error();

  Field field;
  if (schema->name != nullptr) {
    const std::optional<std::size_t> name_length = measure(schema->name, walk.text_left);
    if (!name_length) return fail(beyond_text_bound(*schema, "name"));
    if (walk.copy_text) field.name.assign(schema->name, *name_length);
  }
  field.nullable = (schema->flags & ARROW_FLAG_NULLABLE) != 0;
  const BlobFault fault = walk.copy_text ? read_metadata(schema->metadata, walk.text_left, &field.metadata)
                                         : check_metadata(schema->metadata, walk);
  if (std::optional<std::string> text = blob_fault_text(fault, schema)) return fail(std::move(*text));
  field.type = std::move(parsed).value();
  const std::int64_t required = required_children(field.type, format);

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
  if (required >= 0 && n_children != required) {
    return fail("ArrowSchema of type " + cut_text(format) + " has " + std::to_string(n_children) +
                " children, expected " + std::to_string(required));
  }
  // A struct may have any number of children up to the field bound, so its
  // count is only a claim until each child has imported: its list grows
  // child by child. Every other count has just been checked against the type.
  if (required >= 0) field.type.children.reserve(static_cast<std::size_t>(required));
  for (std::int64_t i = 0; i < n_children; ++i) {
    const ArrowSchema* listed = schema->children[i];
    if (!first_meeting(walk.seen, listed)) return listed_again(*schema, "child " + std::to_string(i), *listed);
    Expected<Field> child = import_level(listed, depth + 1, walk);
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
    if (!first_meeting(walk.seen, schema->dictionary)) {
      return listed_again(*schema, "its dictionary", *schema->dictionary);
    }
    Expected<Field> values = import_level(schema->dictionary, depth + 1, walk);
    if (!values) return values;
    DataType dict;
    dict.id = TypeId::Dictionary;
    dict.index_id = field.type.id;
    dict.values = std::make_shared<const DataType>(std::move(values).value().type);
    field.type = std::move(dict);
  }
  return field;
}

Expected<Field> walk_from(const ArrowSchema* schema, bool copy_text) {
  Walk walk;
  walk.copy_text = copy_text;
  if (schema != nullptr) walk.seen.insert(schema);
  return import_level(schema, 0, walk);
}

}  // namespace

Expected<Metadata> decode_metadata(const char* blob) {
  Metadata out;
  std::int64_t left = kMaxSchemaTextBytes;
  if (std::optional<std::string> text = blob_fault_text(read_metadata(blob, left, &out), nullptr)) {
    return PolygonizeError::arrow_error(std::move(*text));
  }
  return out;
}

Expected<Field> import_field(const ArrowSchema* schema) {
  // The first walk checks everything and copies no text; only a schema that
  // passes is walked again to copy its texts.
  Expected<Field> checked = walk_from(schema, false);
  if (!checked) return checked;
  return walk_from(schema, true);
}

}  // namespace facetloom::arrow
