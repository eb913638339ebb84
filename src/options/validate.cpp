/*
 * Checks an options value against range rules and combination rules and returns the first rule
 * that fails as a PolygonizeError, or an empty Status when every rule passes. Range faults go
 * through bad_value, which names the field, the expected range and the offending value as text;
 * combination faults carry a fixed sentence. check_certified_grid_size repeats only the grid-size
 * range rule for callers that hold a bare grid size.
 */
#include "options/validate.h"

#include <cmath>

#include "utils/float_text.h"

namespace facetloom {
namespace {

// Finite and not below zero: NaN, both infinities and negatives fail; -0.0 passes.
bool is_non_negative(double v) { return std::isfinite(v) && v >= 0.0; }

// Finite and above zero: NaN, both infinities, both zeros and negatives fail.
bool is_positive(double v) { return std::isfinite(v) && v > 0.0; }

constexpr const char* kNonNegative = "a finite non-negative number";
constexpr const char* kPositive = "a finite positive number";

PolygonizeError bad_value(const char* field, const char* expected, double value) {
  return PolygonizeError::invalid_argument_type(field, expected, float_to_message_text(value));
}

}  // namespace

// The rules run in a fixed order; the first one that fails decides the error.
Status validate_options(const PolygonizerOptions& options) {
  // Range comes first, so a tolerance of -1 with node_input false reports the range fault, not the
  // combination; it also means NaN never reaches the comparison below.
  if (!is_non_negative(options.pre_snap_tolerance)) {
    return bad_value("pre_snap_tolerance", kNonNegative, options.pre_snap_tolerance);
  }

  if (options.precision_model.is_fixed_grid()) {
    const double grid_size = options.precision_model.grid_size;
    if (!is_positive(grid_size)) return bad_value("precision_model.grid_size", kPositive, grid_size);
    // Rejected only when node_input is set; a FixedGrid model with the Advanced backend and no
    // noding passes.
    if (options.node_input && options.noding.backend == NodingBackend::Advanced) {
      return PolygonizeError::unsupported_option_combination(
          "the Advanced compatibility noder supports floating precision only");
    }
  }

  if (options.pre_snap_tolerance > 0.0 && !options.node_input) {
    return PolygonizeError::unsupported_option_combination("pre_snap_tolerance requires node_input=true");
  }

  // Every one of the four conditions must hold; a Floating model fails even when the rest match.
  if (options.noding.guarantee == NodingGuarantee::CertifiedFixedPrecision) {
    const bool supported = options.precision_model.is_fixed_grid() && options.node_input &&
                           options.noding.backend == NodingBackend::Snap &&
                           options.snap_strategy == SnapStrategy::Grid;
    if (!supported) {
      return PolygonizeError::unsupported_option_combination(
          "CertifiedFixedPrecision requires node_input=true, FixedGrid precision, the Snap backend, "
          "and the Grid snap strategy");
    }
  }

  // An empty value skips the check; a present one follows the same rule as the tolerances, so 0
  // and -0.0 pass.
  if (const auto& area = options.output_filter.minimum_face_area; area && !is_non_negative(*area)) {
    return bad_value("output_filter.minimum_face_area", kNonNegative, *area);
  }

  if (!is_non_negative(options.z.conflict_tolerance)) {
    return bad_value("z.conflict_tolerance", kNonNegative, options.z.conflict_tolerance);
  }

  return std::nullopt;
}

Status check_certified_grid_size(double grid_size) {
  // The same message as the precision_model rule but with the bare field name "grid_size".
  if (!is_positive(grid_size)) return bad_value("grid_size", kPositive, grid_size);
  return std::nullopt;
}

}  // namespace facetloom
