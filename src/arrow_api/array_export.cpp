/*
 * Builds Arrow C Data Interface structures from data this library owns. export_array moves buffers
 * and child arrays into a heap private block that the exported ArrowArray points into.
 * export_field turns a Field tree into an ArrowSchema tree whose strings live in a similar block.
 * Each release callback first releases its still-live children, then frees its block and nulls
 * release, so a second call does nothing. encode_metadata writes pairs as int32 counts and lengths
 * in native byte order, each followed by its bytes.
 */
#include "arrow_api/array_export.h"

#include <cstring>
#include <limits>
#include <memory>
#include <string>

namespace facetloom::arrow {
namespace {

// The exported ArrowArray points into buffer_ptrs and child_ptrs, which point into buffers and
// child_structs, so none of these vectors may be resized once exported.
struct ArrayPrivate {
  std::vector<OwnedBuffer> buffers;
  std::vector<const void*> buffer_ptrs;
  std::vector<ArrowArray> child_structs;
  std::vector<ArrowArray*> child_ptrs;
};

void release_array(ArrowArray* array) {
  if (array == nullptr || array->release == nullptr) return;
  auto* priv = static_cast<ArrayPrivate*>(array->private_data);
  for (ArrowArray* child : priv->child_ptrs) {
    if (child->release != nullptr) child->release(child);  // skipped when moved out
  }
  // Deleting the block frees the buffers and the child structs themselves, so it must come after
  // the children's own releases.
  delete priv;
  // A null release marks the array as released; the early return above then turns a repeated call
  // into a no-op.
  array->release = nullptr;
  array->private_data = nullptr;
}

// A buffer of any other kind yields a null pointer in the buffer table.
const void* buffer_pointer(const OwnedBuffer& b) {
  if (const auto* v = std::get_if<std::vector<std::int32_t>>(&b)) return v->data();
  if (const auto* v = std::get_if<std::vector<double>>(&b)) return v->data();
  return nullptr;
}

struct SchemaPrivate {
  std::string format, name, metadata;
  std::vector<ArrowSchema> child_structs;
  std::vector<ArrowSchema*> child_ptrs;
};

void release_schema(ArrowSchema* schema) {
  if (schema == nullptr || schema->release == nullptr) return;
  auto* priv = static_cast<SchemaPrivate*>(schema->private_data);
  for (ArrowSchema* child : priv->child_ptrs) {
    if (child->release != nullptr) child->release(child);
  }
  delete priv;
  schema->release = nullptr;
  schema->private_data = nullptr;
}

// The format string of a type this library exports.
std::optional<std::string> format_of(const DataType& t) {
  switch (t.id) {
    case TypeId::Null: return "n";
    case TypeId::Boolean: return "b";
    case TypeId::Int8: return "c";
    case TypeId::UInt8: return "C";
    case TypeId::Int16: return "s";
    case TypeId::UInt16: return "S";
    case TypeId::Int32: return "i";
    case TypeId::UInt32: return "I";
    case TypeId::Int64: return "l";
    case TypeId::UInt64: return "L";
    case TypeId::Float16: return "e";
    case TypeId::Float32: return "f";
    case TypeId::Float64: return "g";
    case TypeId::Binary: return "z";
    case TypeId::LargeBinary: return "Z";
    case TypeId::Utf8: return "u";
    case TypeId::LargeUtf8: return "U";
    case TypeId::List: return "+l";
    case TypeId::LargeList: return "+L";
    case TypeId::Struct: return "+s";
    // The fixed size is part of the format, e.g. a fixed_size of 2 gives "+w:2".
    case TypeId::FixedSizeList: return "+w:" + std::to_string(t.fixed_size);
    // Unlisted types give no format, which fill_schema reports as an arrow error naming the type.
    default: return std::nullopt;
  }
}

// Fills `out` for `field`; on failure `out` holds nothing to release.
Status fill_schema(const Field& field, ArrowSchema* out, int depth) {
  // Caps recursion on deeply nested producer-supplied types.
  if (depth > 64) return PolygonizeError::arrow_error("Field nesting is too deep to export");
  std::optional<std::string> format = format_of(field.type);
  if (!format) return PolygonizeError::arrow_error("Cannot export data type " + type_to_string(field.type));
  auto priv = std::make_unique<SchemaPrivate>();
  priv->format = std::move(*format);
  priv->name = field.name;
  if (!field.metadata.empty()) {
    Expected<std::string> blob = encode_metadata(field.metadata);
    if (!blob) return std::move(blob).error();
    priv->metadata = std::move(blob).value();
  }
  const std::size_t n = field.type.children.size();
  priv->child_structs.resize(n);
  priv->child_ptrs.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    // On a child failure, siblings 0 .. i-1 are released and priv frees itself, so nothing in
    // `out` needs releasing.
    if (Status bad = fill_schema(field.type.children[i], &priv->child_structs[i], depth + 1)) {
      for (std::size_t j = 0; j < i; ++j) release_schema(&priv->child_structs[j]);
      return bad;
    }
    priv->child_ptrs[i] = &priv->child_structs[i];
  }
  // `out` is written only after every child succeeded.
  std::memset(out, 0, sizeof *out);
  out->format = priv->format.c_str();
  out->name = priv->name.c_str();
  // Empty metadata is exported as null; otherwise the binary blob is referenced by data(), its
  // length given by its own count prefix.
  out->metadata = priv->metadata.empty() ? nullptr : priv->metadata.data();
  out->flags = field.nullable ? ARROW_FLAG_NULLABLE : 0;
  out->n_children = static_cast<std::int64_t>(n);
  out->children = n ? priv->child_ptrs.data() : nullptr;
  out->dictionary = nullptr;
  out->release = release_schema;
  // Ownership of the block passes to the schema; release_schema frees it.
  out->private_data = priv.release();
  return std::nullopt;
}

void append_i32(std::string& out, std::int32_t v) {
  char bytes[sizeof v];
  std::memcpy(bytes, &v, sizeof v);
  out.append(bytes, sizeof v);
}

}  // namespace

// Children are exported recursively before the parent; nothing here can fail, so `out` is always
// filled.
void export_array(ExportArray&& data, ArrowArray* out) {
  auto priv = std::make_unique<ArrayPrivate>();
  priv->buffers = std::move(data.buffers);
  priv->buffer_ptrs.reserve(priv->buffers.size());
  for (const OwnedBuffer& b : priv->buffers) priv->buffer_ptrs.push_back(buffer_pointer(b));
  const std::size_t n = data.children.size();
  priv->child_structs.resize(n);
  priv->child_ptrs.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    export_array(std::move(data.children[i]), &priv->child_structs[i]);
    priv->child_ptrs[i] = &priv->child_structs[i];
  }
  std::memset(out, 0, sizeof *out);
  out->length = data.length;
  // Exported data never carries nulls or a slice offset.
  out->null_count = 0;
  out->offset = 0;
  out->n_buffers = static_cast<std::int64_t>(priv->buffer_ptrs.size());
  out->n_children = static_cast<std::int64_t>(n);
  out->buffers = priv->buffer_ptrs.empty() ? nullptr : priv->buffer_ptrs.data();
  out->children = n ? priv->child_ptrs.data() : nullptr;
  out->dictionary = nullptr;
  out->release = release_array;
  out->private_data = priv.release();
}

Status export_field(const Field& field, ArrowSchema* out) {
  // Filling a local first leaves the caller's schema untouched on failure.
  ArrowSchema staged;
  if (Status bad = fill_schema(field, &staged, 0)) return bad;
  *out = staged;
  return std::nullopt;
}

Expected<std::string> encode_metadata(const Metadata& metadata) {
  // Counts and lengths are written as int32, so each must fit; e.g. two pairs {"a":"bc"} and
  // {"d":""} encode as 2, 1,"a", 2,"bc", 1,"d", 0.
  constexpr std::size_t kMax = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
  if (metadata.size() > kMax) return PolygonizeError::arrow_error("Too many metadata pairs to export");
  std::string out;
  append_i32(out, static_cast<std::int32_t>(metadata.size()));
  for (const auto& [key, value] : metadata) {
    if (key.size() > kMax || value.size() > kMax) return PolygonizeError::arrow_error("Metadata text too long to export");
    append_i32(out, static_cast<std::int32_t>(key.size()));
    out += key;
    append_i32(out, static_cast<std::int32_t>(value.size()));
    out += value;
  }
  return out;
}

}  // namespace facetloom::arrow
