#include "errors/error.h"

#include <string>

namespace facetloom {

PolygonizeError PolygonizeError::invalid_argument_type(std::string field, std::string expected, std::string actual) {
  PolygonizeError e;
  e.kind = ErrorKind::InvalidArgumentType;
  e.field = std::move(field);
  e.expected = std::move(expected);
  e.actual = std::move(actual);
  return e;
}

namespace {
PolygonizeError with_text(ErrorKind kind, std::string text) {
  PolygonizeError e;
  e.kind = kind;
  e.text = std::move(text);
  return e;
}
}  // namespace

PolygonizeError PolygonizeError::invalid_geometry(std::string r) { return with_text(ErrorKind::InvalidGeometry, std::move(r)); }
PolygonizeError PolygonizeError::invalid_buffer_shape(std::string r) { return with_text(ErrorKind::InvalidBufferShape, std::move(r)); }
PolygonizeError PolygonizeError::unsupported_option_combination(std::string r) { return with_text(ErrorKind::UnsupportedOptionCombination, std::move(r)); }
PolygonizeError PolygonizeError::topology_failure(std::string r) { return with_text(ErrorKind::TopologyFailure, std::move(r)); }
PolygonizeError PolygonizeError::internal_invariant_violation(std::string r) { return with_text(ErrorKind::InternalInvariantViolation, std::move(r)); }
PolygonizeError PolygonizeError::arrow_error(std::string t) { return with_text(ErrorKind::ArrowError, std::move(t)); }
PolygonizeError PolygonizeError::null_pointer(std::string t) { return with_text(ErrorKind::NullPointer, std::move(t)); }
PolygonizeError PolygonizeError::panic(std::string t) { return with_text(ErrorKind::Panic, std::move(t)); }

PolygonizeError PolygonizeError::z_conflict(double x, double y, std::vector<std::uint32_t> ids) {
  PolygonizeError e;
  e.kind = ErrorKind::ZConflict;
  e.x = x;
  e.y = y;
  e.line_ids = std::move(ids);
  return e;
}

PolygonizeError PolygonizeError::noding_validation_failure(std::uint64_t first, std::uint64_t second, std::string reason) {
  PolygonizeError e;
  e.kind = ErrorKind::NodingValidationFailure;
  e.first_segment = first;
  e.second_segment = second;
  e.text = std::move(reason);
  return e;
}

PolygonizeError panic_to_error() { return PolygonizeError::panic(kPanicText); }

// Placeholder display; the exact texts land with the error module.
std::string error_to_string(const PolygonizeError& error) { return error.text; }
std::string error_to_record_string(const PolygonizeError& error) { return error.text; }

}  // namespace facetloom
