// Hand-built Arrow C Data Interface structures for the export tests. Every
// array and schema root counts its releases, so a test can check that the
// library releases what it takes over exactly once and never touches what
// it only reads.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "facetloom.h"

namespace ffi_test {

// One level of a hand-built array. The test owns all memory; the release
// callbacks only record the call and mark the structure released.
struct ArrayNode {
  ArrowArray array{};
  std::vector<std::vector<unsigned char>> storage;
  std::vector<const void*> buffers;
  std::vector<std::unique_ptr<ArrayNode>> children;
  std::vector<ArrowArray*> child_ptrs;
  int releases = 0;

  ArrayNode() = default;
  ArrayNode(const ArrayNode&) = delete;
  ArrayNode& operator=(const ArrayNode&) = delete;
};

inline void release_node(ArrowArray* a) {
  auto* node = static_cast<ArrayNode*>(a->private_data);
  ++node->releases;
  for (ArrowArray* child : node->child_ptrs) {
    if (child->release != nullptr) child->release(child);
  }
  a->release = nullptr;
}

// A buffer holding a copy of `values`; an empty vector gives a null pointer
// when `null_if_empty` is set.
template <typename T>
const void* add_buffer(ArrayNode& node, const std::vector<T>& values) {
  std::vector<unsigned char> bytes(values.size() * sizeof(T) + 1);
  if (!values.empty()) std::memcpy(bytes.data(), values.data(), values.size() * sizeof(T));
  node.storage.push_back(std::move(bytes));
  return node.storage.back().data();
}

inline const void* add_bitmap(ArrayNode& node, const std::vector<bool>& valid) {
  std::vector<unsigned char> bits((valid.size() + 7) / 8 + 1, 0);
  for (std::size_t i = 0; i < valid.size(); ++i) {
    if (valid[i]) bits[i / 8] |= static_cast<unsigned char>(1u << (i % 8));
  }
  node.storage.push_back(std::move(bits));
  return node.storage.back().data();
}

inline std::unique_ptr<ArrayNode> finish(std::unique_ptr<ArrayNode> node, std::int64_t length,
                                         std::int64_t null_count = 0) {
  ArrowArray& a = node->array;
  a.length = length;
  a.null_count = null_count;
  a.offset = 0;
  a.n_buffers = static_cast<std::int64_t>(node->buffers.size());
  a.buffers = node->buffers.empty() ? nullptr : node->buffers.data();
  for (auto& child : node->children) node->child_ptrs.push_back(&child->array);
  a.n_children = static_cast<std::int64_t>(node->child_ptrs.size());
  a.children = node->child_ptrs.empty() ? nullptr : node->child_ptrs.data();
  a.dictionary = nullptr;
  a.release = release_node;
  a.private_data = node.get();
  return node;
}

inline std::unique_ptr<ArrayNode> f64_array(const std::vector<double>& values) {
  auto node = std::make_unique<ArrayNode>();
  node->buffers = {nullptr, add_buffer(*node, values)};
  return finish(std::move(node), static_cast<std::int64_t>(values.size()));
}

inline std::unique_ptr<ArrayNode> f32_array(const std::vector<float>& values) {
  auto node = std::make_unique<ArrayNode>();
  node->buffers = {nullptr, add_buffer(*node, values)};
  return finish(std::move(node), static_cast<std::int64_t>(values.size()));
}

inline std::unique_ptr<ArrayNode> i64_array(const std::vector<std::int64_t>& values) {
  auto node = std::make_unique<ArrayNode>();
  node->buffers = {nullptr, add_buffer(*node, values)};
  return finish(std::move(node), static_cast<std::int64_t>(values.size()));
}

inline std::unique_ptr<ArrayNode> struct_array(std::int64_t length, std::vector<std::unique_ptr<ArrayNode>> columns) {
  auto node = std::make_unique<ArrayNode>();
  node->buffers = {nullptr};
  node->children = std::move(columns);
  return finish(std::move(node), length);
}

// x and y columns in a struct of the columns' length.
inline std::unique_ptr<ArrayNode> xy_struct(const std::vector<double>& x, const std::vector<double>& y) {
  std::vector<std::unique_ptr<ArrayNode>> cols;
  cols.push_back(f64_array(x));
  cols.push_back(f64_array(y));
  return struct_array(static_cast<std::int64_t>(x.size()), std::move(cols));
}

// A List (Offset = int32_t) or LargeList (int64_t); `valid` empty: no bitmap.
template <typename Offset>
std::unique_ptr<ArrayNode> list_array(const std::vector<Offset>& offsets, std::unique_ptr<ArrayNode> values,
                                      const std::vector<bool>& valid = {}) {
  auto node = std::make_unique<ArrayNode>();
  std::int64_t nulls = 0;
  for (bool v : valid) nulls += v ? 0 : 1;
  node->buffers = {valid.empty() ? nullptr : add_bitmap(*node, valid), add_buffer(*node, offsets)};
  node->children.push_back(std::move(values));
  return finish(std::move(node), static_cast<std::int64_t>(offsets.size()) - 1, nulls);
}

// One level of a hand-built schema.
struct SchemaNode {
  ArrowSchema schema{};
  std::string format, name, metadata;
  std::string shared;  // a text that several levels below point at, not only this one
  std::vector<std::unique_ptr<SchemaNode>> children;
  std::vector<ArrowSchema*> child_ptrs;
  int releases = 0;
};

inline void release_schema_node(ArrowSchema* s) {
  auto* node = static_cast<SchemaNode*>(s->private_data);
  ++node->releases;
  for (ArrowSchema* child : node->child_ptrs) {
    if (child->release != nullptr) child->release(child);
  }
  s->release = nullptr;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

inline void append_i32(std::string& out, std::int32_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); }

inline std::string encode_metadata(const Pairs& pairs) {
  std::string out;
  append_i32(out, static_cast<std::int32_t>(pairs.size()));
  for (const auto& [k, v] : pairs) {
    append_i32(out, static_cast<std::int32_t>(k.size()));
    out += k;
    append_i32(out, static_cast<std::int32_t>(v.size()));
    out += v;
  }
  return out;
}

inline std::unique_ptr<SchemaNode> schema(std::string format, std::string name,
                                          std::vector<std::unique_ptr<SchemaNode>> children = {},
                                          const Pairs& metadata = {}, bool nullable = true) {
  auto node = std::make_unique<SchemaNode>();
  node->format = std::move(format);
  node->name = std::move(name);
  if (!metadata.empty()) node->metadata = encode_metadata(metadata);
  node->children = std::move(children);
  for (auto& c : node->children) node->child_ptrs.push_back(&c->schema);
  ArrowSchema& s = node->schema;
  s.format = node->format.c_str();
  s.name = node->name.c_str();
  s.metadata = node->metadata.empty() ? nullptr : node->metadata.data();
  s.flags = nullable ? ARROW_FLAG_NULLABLE : 0;
  s.n_children = static_cast<std::int64_t>(node->child_ptrs.size());
  s.children = node->child_ptrs.empty() ? nullptr : node->child_ptrs.data();
  s.dictionary = nullptr;
  s.release = release_schema_node;
  s.private_data = node.get();
  return node;
}

template <typename... T>
std::vector<std::unique_ptr<SchemaNode>> fields(T... nodes) {
  std::vector<std::unique_ptr<SchemaNode>> out;
  (out.push_back(std::move(nodes)), ...);
  return out;
}

// Struct<x: Float64, y: Float64> under a list of `list_format` ("+l"/"+L").
inline std::unique_ptr<SchemaNode> xy_list_schema(const std::string& list_format = "+l", const Pairs& metadata = {},
                                                  const std::string& x = "x", const std::string& y = "y") {
  return schema(list_format, "lines",
                fields(schema("+s", "item", fields(schema("g", x), schema("g", y)))), metadata);
}

// Most of the hostile fixtures below hold a count that claims far more
// entries than follow it, ahead of an entry that does not hold. Taken as a
// size, kHostileCount asks for terabytes.
inline constexpr std::int64_t kHostileCount = std::int64_t{1} << 40;

// xy_list_schema() whose metadata, on the list or on its x column, claims
// `count` pairs and whose first key length is -1.
inline std::unique_ptr<SchemaNode> xy_list_schema_with_pair_count(std::int32_t count, bool on_column) {
  auto s = xy_list_schema();
  SchemaNode& node = on_column ? *s->children[0]->children[0] : *s;
  node.metadata.clear();
  append_i32(node.metadata, count);
  append_i32(node.metadata, -1);
  node.schema.metadata = node.metadata.data();
  return s;
}

// The same claiming INT32_MAX pairs.
inline std::unique_ptr<SchemaNode> xy_list_schema_with_huge_pair_count(bool on_column) {
  return xy_list_schema_with_pair_count(INT32_MAX, on_column);
}

// xy_list_schema() whose struct claims `count` children over its table of
// two; with `release_first`, the first of them is already released.
inline std::unique_ptr<SchemaNode> xy_list_schema_with_child_count(std::int64_t count, bool release_first = false) {
  auto s = xy_list_schema();
  SchemaNode& item = *s->children[0];
  item.schema.n_children = count;
  if (release_first) item.children[0]->schema.release = nullptr;
  return s;
}

// xy_list_schema() whose struct claims kHostileCount children, the first of
// them already released.
inline std::unique_ptr<SchemaNode> xy_list_schema_with_huge_child_count() {
  return xy_list_schema_with_child_count(kHostileCount, true);
}

// Adds `listed`, which `node` does not own, to the front or the end of
// `node`'s child table.
inline void also_list(SchemaNode& node, ArrowSchema* listed, bool front) {
  node.child_ptrs.insert(front ? node.child_ptrs.begin() : node.child_ptrs.end(), listed);
  node.schema.n_children = static_cast<std::int64_t>(node.child_ptrs.size());
  node.schema.children = node.child_ptrs.data();
}

// xy_list_schema() whose x column is a tower of `levels` structs named "x",
// each listing the level below twice, over a Float64 leaf: a few dozen
// bytes per level, yet 2^(levels + 1) - 1 fields when walked as a tree.
inline std::unique_ptr<SchemaNode> xy_list_schema_with_repeated_tower(int levels) {
  std::unique_ptr<SchemaNode> x = schema("g", "x");
  for (int i = 0; i < levels; ++i) {
    x = schema("+s", "x", fields(std::move(x)));
    also_list(*x, x->child_ptrs[0], false);
  }
  return schema("+l", "lines", fields(schema("+s", "item", fields(std::move(x), schema("g", "y")))));
}

// A struct "both" holding the list "lines" of Struct "item" <x, y>, and the
// same item again as its own column, listed before or after the list.
inline std::unique_ptr<SchemaNode> item_shared_by_struct_and_list(bool struct_first) {
  auto s = schema("+s", "both", fields(xy_list_schema()));
  also_list(*s, s->children[0]->child_ptrs[0], struct_first);
  return s;
}

// A struct "wide" of `columns` Float64 columns "c0", "c1", ...: with the
// struct itself, columns + 1 fields.
inline std::unique_ptr<SchemaNode> wide_struct_schema(int columns) {
  std::vector<std::unique_ptr<SchemaNode>> cols;
  for (int i = 0; i < columns; ++i) {
    std::string name = "c";
    name += std::to_string(i);
    cols.push_back(schema("g", std::move(name)));
  }
  return schema("+s", "wide", std::move(cols));
}

// What the columns of wide_struct_sharing() share.
enum class SharedText { Name, MetadataValue, MetadataPairs, TimeZone };

// wide_struct_schema(columns) whose columns all point at one text held by
// the struct: their name (`bytes` bytes), their metadata (one pair whose
// value has `bytes` bytes, or `bytes` / 8 empty pairs) or their format (a
// timestamp whose time zone has `bytes` bytes). The schema itself is small;
// each column copying the text would not be.
inline std::unique_ptr<SchemaNode> wide_struct_sharing(int columns, SharedText what, std::size_t bytes) {
  auto s = wide_struct_schema(columns);
  std::string& text = s->shared;
  switch (what) {
    case SharedText::Name: text.assign(bytes, 'n'); break;
    case SharedText::MetadataValue: text = encode_metadata({{"note", std::string(bytes, 'v')}}); break;
    case SharedText::MetadataPairs: text = encode_metadata(Pairs(bytes / 8)); break;
    case SharedText::TimeZone: text = "tsu:" + std::string(bytes, 'z'); break;
  }
  for (auto& column : s->children) {
    ArrowSchema& c = column->schema;
    switch (what) {
      case SharedText::Name: c.name = text.c_str(); break;
      case SharedText::MetadataValue: case SharedText::MetadataPairs: c.metadata = text.data(); break;
      case SharedText::TimeZone: c.format = text.c_str(); break;
    }
  }
  return s;
}

// An empty struct array of `columns` Float64 columns, for wide_struct_schema().
inline std::unique_ptr<ArrayNode> wide_struct_array(int columns) {
  std::vector<std::unique_ptr<ArrayNode>> cols;
  for (int i = 0; i < columns; ++i) cols.push_back(f64_array({}));
  return struct_array(0, std::move(cols));
}

// A Utf8View array (validity, views, variadic sizes) of one empty string
// that claims `n_buffers` buffers and `null_count` nulls, with no validity
// bitmap. Only the three buffers exist: no honest import reads further.
inline std::unique_ptr<ArrayNode> utf8_view_array(std::int64_t n_buffers, std::int64_t null_count = 0) {
  auto node = std::make_unique<ArrayNode>();
  node->buffers = {nullptr, add_buffer(*node, std::vector<unsigned char>(16)),
                   add_buffer(*node, std::vector<std::int64_t>{})};
  node = finish(std::move(node), 1, null_count);
  node->array.n_buffers = n_buffers;
  return node;
}

// That array claiming kHostileCount buffers and a null without a validity bitmap.
inline std::unique_ptr<ArrayNode> utf8_view_array_with_huge_buffer_count() {
  return utf8_view_array(kHostileCount, 1);
}

// One List (Offset = int32_t) or LargeList (int64_t) row with offsets {0, 4}
// over the points (0,0), (1,0), (1,1), (0,1), the list sliced at
// `list_offset` and its x column at `x_offset`. The buffers hold only the
// unsliced data: an offset that no memory can back must be refused before
// any address is computed from it.
template <typename Offset>
std::unique_ptr<ArrayNode> four_points_sliced_at(std::int64_t list_offset, std::int64_t x_offset) {
  auto a = list_array<Offset>({0, 4}, xy_struct({0, 1, 1, 0}, {0, 0, 1, 1}));
  a->array.offset = list_offset;
  a->children[0]->children[0]->array.offset = x_offset;
  return a;
}

inline const Pairs kLineStringName = {{"ARROW:extension:name", "geoarrow.linestring"}};

}  // namespace ffi_test
