// Import of an Arrow field from an ArrowSchema. The schema is only read: the
// field copies every name, format and metadata text it needs, so the caller
// keeps and releases its schema as before.
#pragma once

#include "arrow_api/data_type.h"
#include "facetloom.h"

namespace facetloom::arrow {

// Deepest type nesting accepted; deeper (or cyclic) schemas fail to import
// instead of exhausting the stack.
inline constexpr int kMaxNestingDepth = 64;

// Fails on a null or released schema (at any level), an unknown format, a
// child count that does not fit the type, or malformed metadata.
Expected<Field> import_field(const ArrowSchema* schema);

// Decodes the metadata blob: int32 pair count, then per pair an int32 length
// and bytes for the key and then for the value. A null blob is empty.
Expected<Metadata> decode_metadata(const char* blob);

}  // namespace facetloom::arrow
