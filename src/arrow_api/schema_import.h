// Import of an Arrow field from an ArrowSchema. The schema is only read: the
// field copies every name, format and metadata text it needs, so the caller
// keeps and releases its schema as before.
#pragma once

#include "arrow_api/data_type.h"
#include "facetloom.h"

namespace facetloom::arrow {

// Deepest type nesting accepted; deeper schemas fail to import instead of
// exhausting the stack.
inline constexpr int kMaxNestingDepth = 64;

// Most fields (the root, every child and every dictionary, at all levels)
// a schema may hold. The layouts read here hold a handful, and even a
// GeoArrow geometry union over every type and dimension holds about 130;
// the bound leaves room for wide structs many times over, and a schema
// beyond it fails to import after a walk of known, small cost.
inline constexpr std::int64_t kMaxSchemaFields = 4096;

// Most bytes of names, formats and metadata one import may read and copy.
// Each field's texts count on their own, even when several fields point at
// one string, since each field would hold its own copy. A metadata blob
// counts 4 bytes for its pair count and, for each pair, kMetadataPairBytes
// and the bytes of its key and value. Real geometry schemas hold a few
// kilobytes; even hundreds of columns that each carry a large crs stay far
// below the bound. A schema beyond it fails to import having read at most
// this many bytes of text, and copied none.
inline constexpr std::int64_t kMaxSchemaTextBytes = std::int64_t{32} << 20;

// What one metadata pair counts besides its key and value: about the size
// of its record once copied (two strings), so that copies of many empty
// pairs cost no more memory than the bound says.
inline constexpr std::int64_t kMetadataPairBytes = 64;

// Fails on a null or released schema (at any level), an unknown or empty
// format, a child count that does not fit the type or that no pointer table
// could hold, malformed metadata, more than kMaxSchemaFields fields, texts
// beyond kMaxSchemaTextBytes, or a
// schema that is not a tree: one listed twice anywhere, as a child or as a
// dictionary, which also covers every cycle. Walked as a tree, such a schema
// would hold one field per path to its repeated part, exponentially many;
// the import stops at the first repeat instead.
Expected<Field> import_field(const ArrowSchema* schema);

// Decodes the metadata blob: int32 pair count, then per pair an int32 length
// and bytes for the key and then for the value. A null blob is empty. The
// blob is held to kMaxSchemaTextBytes as one field's metadata would be.
Expected<Metadata> decode_metadata(const char* blob);

}  // namespace facetloom::arrow
