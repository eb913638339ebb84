// Strict UTF-8 check: no overlong forms, no surrogates, nothing above U+10FFFF.
#pragma once

#include <cstddef>

namespace facetloom {

bool is_valid_utf8(const unsigned char* bytes, std::size_t length);

}  // namespace facetloom
