// PolygonizeError: the one error type of the library, and its display text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace facetloom {

enum class ErrorKind : std::uint8_t {
  InvalidArgumentType = 0,
  InvalidGeometry = 1,
  InvalidBufferShape = 2,
  UnsupportedOptionCombination = 3,
  TopologyFailure = 4,
  ZConflict = 5,
  NodingValidationFailure = 6,
  InternalInvariantViolation = 7,
  ArrowError = 8,
  NullPointer = 9,
  Panic = 10,
};

// A flat record: only the fields of `kind` are meaningful. The one-text
// variants (reason, ArrowError, NullPointer, Panic) keep their text in `text`.
struct PolygonizeError {
  ErrorKind kind = ErrorKind::Panic;
  std::string field, expected, actual;      // InvalidArgumentType
  std::string text;                         // reason or the unnamed text
  double x = 0.0, y = 0.0;                  // ZConflict
  std::vector<std::uint32_t> line_ids;      // ZConflict
  std::uint64_t first_segment = 0, second_segment = 0;  // NodingValidationFailure

  static PolygonizeError invalid_argument_type(std::string field, std::string expected, std::string actual);
  static PolygonizeError invalid_geometry(std::string reason);
  static PolygonizeError invalid_buffer_shape(std::string reason);
  static PolygonizeError unsupported_option_combination(std::string reason);
  static PolygonizeError topology_failure(std::string reason);
  static PolygonizeError z_conflict(double x, double y, std::vector<std::uint32_t> line_ids);
  static PolygonizeError noding_validation_failure(std::uint64_t first, std::uint64_t second, std::string reason);
  static PolygonizeError internal_invariant_violation(std::string reason);
  static PolygonizeError arrow_error(std::string text);
  static PolygonizeError null_pointer(std::string text);
  static PolygonizeError panic(std::string text);
};

// The variant's name, e.g. "ZConflict".
const char* error_kind_name(ErrorKind kind);

// The display text of an error.
std::string error_to_string(const PolygonizeError& error);

// The record form (variant name and fields), for internal diagnostics only.
std::string error_to_record_string(const PolygonizeError& error);

// The fixed text of every trapped failure.
inline constexpr const char* kPanicText = "an unexpected failure occurred in the polygonization core";

// Turns a trapped unexpected failure into Panic; whatever it carried is dropped.
PolygonizeError panic_to_error();

}  // namespace facetloom
