// A small exact pull reader over JSON text, used by the options reader.
//
// It reads one token or container step at a time at the current position and
// reports every fault, its own or the caller's, with the position where it was
// found: "<text> at line L column C", L counted from 1 and C the column of the
// last character read, counted in characters (not bytes) from 1; a fault at an
// unexpected character reads that character first, so C names it. Numbers are
// converted with std::from_chars: locale-free, correctly rounded, "-0" stays
// negative zero, a value below the smallest subnormal becomes a signed zero,
// and one beyond the largest finite f64 fails.
// The text's length is taken as given, so an embedded NUL byte is an ordinary
// (invalid) character, and a byte order mark is not whitespace.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace facetloom {

// Thrown by JsonReader::fail; `what()` is the complete message.
class JsonFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class JsonReader {
 public:
  static constexpr int kEnd = -1;
  static constexpr int kMaxDepth = 128;

  explicit JsonReader(std::string_view text) : text_(text) {}

  // Skips whitespace; the next byte, or kEnd.
  int peek();
  // Like peek, but the end of input is a fault ("EOF while parsing a value").
  int peek_value();
  bool at_end() { return peek() == kEnd; }

  [[noreturn]] void fail(const std::string& message) const;
  // Consumes the next character (if any) so that the position names it, then fails.
  [[noreturn]] void fail_at_next(const std::string& message);

  // Scalars; each expects the value to start at the next non-whitespace byte.
  std::string read_string();
  double read_number();
  void read_literal(std::string_view word);

  // Objects: after begin_object, next_key returns false at the closing brace
  // (consumed) or reads the next key; the caller then calls expect_colon and
  // reads the value. `first` is true for the first call on an object.
  void begin_object();
  bool next_key(bool first, std::string& key);
  void expect_colon();
  // Arrays: after begin_array, next_element returns false at the closing
  // bracket (consumed) or true when an element follows.
  void begin_array();
  bool next_element(bool first);

  // Reads and discards any well-formed value.
  void skip_value();
  // Reads a value of the wrong type and returns its description ("null",
  // "boolean `true`", "number `1.5`", "string \"x\"", "object", "array").
  // Of a container only the opening bracket is read.
  std::string read_unexpected();
  // A type fault: "invalid type: <found>, expected <expected>".
  [[noreturn]] void fail_invalid_type(const std::string& expected);

 private:
  void bump();
  void enter();
  void skip_number_token(std::size_t& start);
  unsigned read_hex4();

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::size_t column_ = 0;
  int depth_ = 0;
};

}  // namespace facetloom
