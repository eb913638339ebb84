// Reads a PolygonizerOptions value from its JSON text (object or array form).
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "options/options.h"

namespace facetloom {

// On failure, the message ends in "at line L column C".
struct OptionsJsonError {
  std::string message;
};

std::variant<PolygonizerOptions, OptionsJsonError> parse_options_json(std::string_view text);

}  // namespace facetloom
