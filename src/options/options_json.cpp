#include "options/options_json.h"

namespace facetloom {

std::variant<PolygonizerOptions, OptionsJsonError> parse_options_json(std::string_view) {
  return OptionsJsonError{"options json reader not built yet at line 1 column 1"};
}

}  // namespace facetloom
