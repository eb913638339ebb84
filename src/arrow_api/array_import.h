// Import of Arrow array data from an ArrowArray taken over from its producer.
// The import copies no data: it records the producer's buffers level by level
// and checks the structure (lengths, offsets, buffer and child counts, child
// lengths) against the field's type. The interface carries no buffer sizes, so
// a short buffer is the producer's fault; but an offset and length whose
// entries could not fit in any memory are refused, so that no address is ever
// computed from them. The contents (list offsets) are checked by the readers
// before they index.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "arrow_api/data_type.h"
#include "facetloom.h"

namespace facetloom::arrow {

// Owns a taken-over ArrowArray and releases it, through the producer's own
// callback, exactly once when the last reference goes.
class ImportedArray {
 public:
  // Moves the 80 bytes of `source` in and zeroes `source`, so the caller's
  // structure reads as released from then on.
  explicit ImportedArray(ArrowArray* source);
  ~ImportedArray();
  ImportedArray(const ImportedArray&) = delete;
  ImportedArray& operator=(const ImportedArray&) = delete;

  const ArrowArray& raw() const { return raw_; }

 private:
  ArrowArray raw_;
};

struct ArrayData {
  const DataType* type = nullptr;
  std::int64_t length = 0;
  std::int64_t offset = 0;
  std::int64_t null_count = 0;
  // The producer's own buffer table, which lives as long as the imported
  // array. It is not copied: a view type's buffer count is the producer's
  // claim, bounded by no type, and must not size any memory.
  std::span<const void* const> buffers;
  std::vector<ArrayData> children;
  std::vector<ArrayData> dictionary;  // one entry for dictionary arrays
  std::shared_ptr<ImportedArray> owner;  // set on the root: keeps the memory alive
};

// Imports the held array as data of the type of `field`, whose name (and
// its children's) the error messages give. `field` must outlive the result.
Expected<ArrayData> import_array(std::shared_ptr<ImportedArray> holder, const Field& field);

}  // namespace facetloom::arrow
