/*
 * Builds PolygonizeError values and renders them as text. Each factory sets the kind and fills
 * only that kind's fields; every kind whose payload is a single string goes through with_text,
 * which stores it in `text`. error_to_string gives the display text, and error_to_record_string
 * gives the variant name with quoted, escaped fields. Both use the shared helpers for id lists and
 * float formatting, so the same error reads alike in either form.
 */
#include "errors/error.h"

#include <string>

#include "utils/float_text.h"

namespace facetloom {

// Only the three InvalidArgumentType fields are set; text, coordinates, ids and segment numbers
// keep their defaults.
PolygonizeError PolygonizeError::invalid_argument_type(std::string field, std::string expected, std::string actual) {
  PolygonizeError e;
  e.kind = ErrorKind::InvalidArgumentType;
  e.field = std::move(field);
  e.expected = std::move(expected);
  e.actual = std::move(actual);
  return e;
}

namespace {
// Shared by every single-string kind, so a reason or an unnamed text always lands in `text`, where
// both renderers look for it.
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

// The reason goes into `text`, the same field the single-string kinds use, and the two segment
// numbers are kept as given.
PolygonizeError PolygonizeError::noding_validation_failure(std::uint64_t first, std::uint64_t second, std::string reason) {
  PolygonizeError e;
  e.kind = ErrorKind::NodingValidationFailure;
  e.first_segment = first;
  e.second_segment = second;
  e.text = std::move(reason);
  return e;
}

// The message is always kPanicText, so nothing from the trapped failure appears in the result.
PolygonizeError panic_to_error() { return PolygonizeError::panic(kPanicText); }

namespace {

// Ids are joined with a comma and a space inside brackets: {3, 7} gives "[3, 7]", and an empty
// list gives "[]".
std::string id_list_text(const std::vector<std::uint32_t>& ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(ids[i]);
  }
  out += "]";
  return out;
}

// A text field of the record form: quoted, with quote and backslash escaped.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    // Only quote and backslash get a preceding backslash: the text a"b becomes "a\"b". Other
    // characters pass through unchanged.
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace

// The switch names each enumerator; the trailing return gives "Panic" for a value outside the
// enumeration, such as one cast from an unlisted byte.
const char* error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::InvalidArgumentType: return "InvalidArgumentType";
    case ErrorKind::InvalidGeometry: return "InvalidGeometry";
    case ErrorKind::InvalidBufferShape: return "InvalidBufferShape";
    case ErrorKind::UnsupportedOptionCombination: return "UnsupportedOptionCombination";
    case ErrorKind::TopologyFailure: return "TopologyFailure";
    case ErrorKind::ZConflict: return "ZConflict";
    case ErrorKind::NodingValidationFailure: return "NodingValidationFailure";
    case ErrorKind::InternalInvariantViolation: return "InternalInvariantViolation";
    case ErrorKind::ArrowError: return "ArrowError";
    case ErrorKind::NullPointer: return "NullPointer";
    case ErrorKind::Panic: return "Panic";
  }
  return "Panic";
}

// Each kind reads only its own fields. For ZConflict with ids {4, 9}, the text ends in "from input
// lines [4, 9]", and the coordinates are formatted by float_to_message_text.
std::string error_to_string(const PolygonizeError& e) {
  switch (e.kind) {
    case ErrorKind::InvalidArgumentType:
      return "Invalid argument type for " + e.field + ": expected " + e.expected + ", got " + e.actual;
    case ErrorKind::InvalidGeometry: return "Invalid geometry: " + e.text;
    case ErrorKind::InvalidBufferShape: return "Invalid buffer shape: " + e.text;
    case ErrorKind::UnsupportedOptionCombination: return "Unsupported option combination: " + e.text;
    case ErrorKind::TopologyFailure: return "Topology failure: " + e.text;
    case ErrorKind::ZConflict:
      return "Z conflict at (" + float_to_message_text(e.x) + ", " + float_to_message_text(e.y) +
             ") from input lines " + id_list_text(e.line_ids);
    case ErrorKind::NodingValidationFailure:
      return "Noding validation failed between output segments " + std::to_string(e.first_segment) + " and " +
             std::to_string(e.second_segment) + ": " + e.text;
    case ErrorKind::InternalInvariantViolation: return "Internal invariant violation: " + e.text;
    case ErrorKind::ArrowError: return "Arrow array conversion failed: " + e.text;
    case ErrorKind::NullPointer: return "Null pointer provided to FFI function: " + e.text;
    case ErrorKind::Panic: return "Panic occurred across FFI/WASM boundary: " + e.text;
  }
  // Reached only for a kind outside the enumeration, which is shown with the Panic wording.
  return "Panic occurred across FFI/WASM boundary: " + e.text;
}

// Unlike the display text, string fields here are quoted and escaped, and the kind is named by
// error_kind_name.
std::string error_to_record_string(const PolygonizeError& e) {
  const std::string name = error_kind_name(e.kind);
  switch (e.kind) {
    case ErrorKind::InvalidArgumentType:
      return name + " { field: " + quoted(e.field) + ", expected: " + quoted(e.expected) +
             ", actual: " + quoted(e.actual) + " }";
    case ErrorKind::ZConflict:
      return name + " { x: " + float_to_message_text(e.x) + ", y: " + float_to_message_text(e.y) +
             ", line_ids: " + id_list_text(e.line_ids) + " }";
    case ErrorKind::NodingValidationFailure:
      return name + " { first_segment: " + std::to_string(e.first_segment) +
             ", second_segment: " + std::to_string(e.second_segment) + ", reason: " + quoted(e.text) + " }";
    // These three kinds use a call-like form with no field name, for example Panic("..."), rather
    // than a braced record.
    case ErrorKind::ArrowError:
    case ErrorKind::NullPointer:
    case ErrorKind::Panic:
      return name + "(" + quoted(e.text) + ")";
    // Covers the remaining reason-only kinds, for example InvalidGeometry { reason: "..." }. A
    // kind outside the enumeration also lands here, named "Panic".
    default:
      return name + " { reason: " + quoted(e.text) + " }";
  }
}

}  // namespace facetloom
