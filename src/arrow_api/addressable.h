// Whether a count claimed by an Arrow producer can describe entries in
// memory at all. The C Data Interface carries no sizes, so a buffer, a
// pointer table or a column is only as long as its producer says; a count
// that no object could hold is refused before any address is computed from
// it or any entry read through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

namespace facetloom::arrow {

// Whether entries 0 .. last of `width` bytes each can lie in one object:
// their bytes must not exceed PTRDIFF_MAX, the size of the largest object.
// An index beyond that cannot be turned into an address; scaled by the
// width, it wraps around to memory before the buffer or back onto it.
inline bool addressable(std::int64_t last, std::int64_t width) {
  return last < std::numeric_limits<std::ptrdiff_t>::max() / width;
}

}  // namespace facetloom::arrow
