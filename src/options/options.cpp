#include "options/options.h"

namespace facetloom {

PolygonizerOptions options_from_flags(bool node, double snap, bool extract_only_polygonal, bool report_mode) {
  PolygonizerOptions options;
  options.node_input = node;
  // NaN compares unequal to zero, so it selects FixedGrid and is rejected later.
  if (node && snap != 0.0) options.precision_model = PrecisionModel::fixed_grid(snap);
  options.extract_only_polygonal = extract_only_polygonal;
  options.diagnostics.enabled = report_mode;
  options.diagnostics.report_mode = report_mode;
  return options;
}

}  // namespace facetloom
