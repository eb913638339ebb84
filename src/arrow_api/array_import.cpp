#include "arrow_api/array_import.h"

#include <cstring>
#include <limits>

#include "arrow_api/addressable.h"
#include "arrow_api/message_text.h"

namespace facetloom::arrow {

ImportedArray::ImportedArray(ArrowArray* source) : raw_(*source) { std::memset(source, 0, sizeof *source); }

ImportedArray::~ImportedArray() {
  if (raw_.release != nullptr) raw_.release(&raw_);
}

namespace {

using Limits = std::numeric_limits<std::int64_t>;

Expected<ArrayData> fail(std::string text) { return PolygonizeError::arrow_error(std::move(text)); }

// The width of the entries that the typed views read at the level's own
// slots offset .. offset + length: the offsets of a List or LargeList (one
// more than the slots) and the values of a Float64 column; 0 where the views
// read no such buffer. A validity bitmap needs no check: one bit per slot
// always fits once offset + length does.
std::int64_t slot_width(TypeId id) {
  switch (id) {
    case TypeId::List: return sizeof(std::int32_t);
    case TypeId::LargeList: return sizeof(std::int64_t);
    case TypeId::Float64: return sizeof(double);
    default: return 0;
  }
}

bool has_validity_buffer(TypeId id) {
  return id != TypeId::Null && id != TypeId::SparseUnion && id != TypeId::DenseUnion &&
         id != TypeId::RunEndEncoded;
}

Expected<ArrayData> import_level(const ArrowArray* array, const DataType& type, const std::string& name) {
  if (array == nullptr) return fail("ArrowArray child is null");
  if (array->release == nullptr) return fail("Cannot import released ArrowArray");
  if (array->length < 0 || array->offset < 0) return fail("ArrowArray length and offset must be non-negative");
  if (array->length > Limits::max() - array->offset) return fail("ArrowArray offset + length overflows");
  if (array->null_count < -1 || array->null_count > array->length) return fail("ArrowArray null count is out of range");
  const std::int64_t end = array->offset + array->length;
  // Entries offset .. end must have addresses: a list's closing offset is
  // entry end (a column reads one entry fewer, a margin no real buffer comes
  // near). A struct's columns are read at the struct's offset added to their
  // own, and a fixed-size list's values at its offset times its size added
  // to theirs; such children must cover their parent's slots (checked
  // below), so the bound on each child's own entries bounds those reads too.
  if (const std::int64_t width = slot_width(type.id); width > 0 && !addressable(end, width)) {
    return fail("ArrowArray field " + quoted(name) + " at offset " + std::to_string(array->offset) + " with length " +
                std::to_string(array->length) + " reaches " + std::to_string(width) + "-byte entries beyond any memory");
  }

  const int buffers = expected_buffer_count(type);
  if (buffers >= 0 ? array->n_buffers != buffers : array->n_buffers < 3) {
    return fail("ArrowArray of type " + type_to_string(type) + " has " + std::to_string(array->n_buffers) +
                " buffers, expected " + (buffers >= 0 ? std::to_string(buffers) : "at least 3"));
  }
  // A view type's count is bounded only from below; its table must still fit in memory.
  if (!addressable(array->n_buffers - 1, sizeof(const void*))) {
    return fail("ArrowArray field " + quoted(name) + " claims " + std::to_string(array->n_buffers) +
                " buffers, more than any memory holds");
  }
  if (array->n_buffers > 0 && array->buffers == nullptr) return fail("ArrowArray buffers are null");
  const void* const* table = array->buffers;

  ArrayData data;
  data.type = &type;
  data.length = array->length;
  data.offset = array->offset;
  data.null_count = array->null_count;
  data.buffers = std::span<const void* const>(table, static_cast<std::size_t>(array->n_buffers));
  if (has_validity_buffer(type.id) && data.null_count > 0 &&
      table[0] == nullptr) {
    return fail("ArrowArray has nulls but no validity bitmap");
  }
  // Buffers that the typed views read must exist whenever there is anything to read.
  if (type.is_list() && array->length > 0 && table[1] == nullptr) return fail("ArrowArray list offsets are null");
  if (type.id == TypeId::Float64 && end > 0 && table[1] == nullptr) return fail("ArrowArray values are null");

  const bool is_dictionary = type.id == TypeId::Dictionary;
  const std::int64_t children = is_dictionary ? 0 : static_cast<std::int64_t>(type.children.size());
  if (array->n_children != children) {
    return fail("ArrowArray of type " + type_to_string(type) + " has " + std::to_string(array->n_children) +
                " children, expected " + std::to_string(children));
  }
  if (children > 0 && array->children == nullptr) return fail("ArrowArray children are null");
  data.children.reserve(static_cast<std::size_t>(children));
  for (std::int64_t i = 0; i < children; ++i) {
    const Field& field = type.children[static_cast<std::size_t>(i)];
    Expected<ArrayData> child = import_level(array->children[i], field.type, field.name);
    if (!child) return child;
    data.children.push_back(std::move(child).value());
  }

  // Children that are indexed by the parent's own positions must cover them.
  if (type.id == TypeId::Struct || type.id == TypeId::SparseUnion) {
    for (const ArrayData& child : data.children) {
      if (child.length < end) return fail("ArrowArray child is shorter than its parent");
    }
  }
  if (type.id == TypeId::FixedSizeList) {
    const std::int64_t size = type.fixed_size;
    if (size > 0 && end > Limits::max() / size) return fail("ArrowArray fixed-size list length overflows");
    if (data.children[0].length < end * size) return fail("ArrowArray fixed-size list child is too short");
  }

  if (is_dictionary) {
    if (array->dictionary == nullptr) return fail("ArrowArray of a dictionary type has no dictionary");
    Expected<ArrayData> dict = import_level(array->dictionary, *type.values, name);
    if (!dict) return dict;
    data.dictionary.push_back(std::move(dict).value());
  } else if (array->dictionary != nullptr) {
    return fail("ArrowArray has a dictionary but its type is not a dictionary");
  }
  return data;
}

}  // namespace

Expected<ArrayData> import_array(std::shared_ptr<ImportedArray> holder, const Field& field) {
  Expected<ArrayData> data = import_level(&holder->raw(), field.type, field.name);
  if (data) data->owner = std::move(holder);
  return data;
}

}  // namespace facetloom::arrow
