/*
 * A hand-written JSON pull reader over a text buffer. Callers peek at the next non-whitespace byte
 * and then walk containers with begin_object, next_key and expect_colon, or with begin_array and
 * next_element. They read scalars with read_string, read_number and read_literal, or discard a
 * whole value with skip_value. Every byte is consumed through bump, which tracks the line and
 * column that fail appends to each thrown JsonFault. depth_ rises for each opened container and
 * falls when its closing bracket is seen, so nesting beyond kMaxDepth fails.
 */
#include "options/json_reader.h"

#include <charconv>
#include <cstdint>
#include <system_error>

namespace facetloom {
namespace {

bool is_ws(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Picks 1 to 4 bytes by range. For example, 0xE9 is below 0x800 and gives 0xC3 0xA9. read_string
// only passes values up to 0x10FFFF and never a lone surrogate.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// For a number token that from_chars found out of range: true when its
// magnitude is below 1, so the nearest f64 is a zero (underflow), false when
// it is beyond the largest finite f64 (overflow).
bool token_below_one(std::string_view tok) {
  // Only runs on a token that skip_number_token has already checked against the grammar, so each
  // index below holds the expected character class.
  std::size_t i = 0;
  if (tok[i] == '-') ++i;
  long long int_digits = 0;
  long long first_nonzero = -1;  // index among all mantissa digits
  long long index = 0;
  for (; i < tok.size() && is_digit(tok[i]); ++i, ++index) {
    ++int_digits;
    if (tok[i] != '0' && first_nonzero < 0) first_nonzero = index;
  }
  if (i < tok.size() && tok[i] == '.') {
    for (++i; i < tok.size() && is_digit(tok[i]); ++i, ++index) {
      if (tok[i] != '0' && first_nonzero < 0) first_nonzero = index;
    }
  }
  long long exponent = 0;
  if (i < tok.size() && (tok[i] == 'e' || tok[i] == 'E')) {
    ++i;
    bool negative = false;
    if (tok[i] == '+' || tok[i] == '-') negative = tok[i++] == '-';
    for (; i < tok.size(); ++i) {
      // Capping the accumulation keeps the long long from overflowing. Exponents that large lie
      // far outside any f64 range, so the comparison's sign stays correct. For example, 12e400
      // gives 2-0-1+400 > 0 (overflow), and 0.00001e-400 gives 1-5-1-400 < 0 (underflow).
      if (exponent < 1'000'000'000'000LL) exponent = exponent * 10 + (tok[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  if (first_nonzero < 0) return true;  // all zeros: never out of range, but harmless
  // The first nonzero digit stands for 10^(int_digits - first_nonzero - 1 + exponent).
  return int_digits - first_nonzero - 1 + exponent < 0;
}

}  // namespace

// column_ resets to 0 at a newline, so the first character of the next line is column 1.
void JsonReader::bump() {
  const unsigned char c = static_cast<unsigned char>(text_[pos_++]);
  if (c == '\n') {
    ++line_;
    column_ = 0;
  } else if ((c & 0xC0) != 0x80) {
    ++column_;  // UTF-8 continuation bytes belong to the character before
  }
}

// Whitespace is consumed through bump so that newlines still advance line_. The returned byte
// itself stays unconsumed, as a non-negative value.
int JsonReader::peek() {
  while (pos_ < text_.size() && is_ws(static_cast<unsigned char>(text_[pos_]))) bump();
  return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : kEnd;
}

int JsonReader::peek_value() {
  const int c = peek();
  if (c == kEnd) fail("EOF while parsing a value");
  return c;
}

void JsonReader::fail(const std::string& message) const {
  throw JsonFault(message + " at line " + std::to_string(line_) + " column " + std::to_string(column_));
}

// Consumes the offending byte first so the reported column points at it rather than at the
// character before it.
void JsonReader::fail_at_next(const std::string& message) {
  if (pos_ < text_.size()) bump();
  fail(message);
}

void JsonReader::enter() {
  // The increment happens before the check, and next_key and next_element undo it on the closing
  // bracket.
  if (++depth_ > kMaxDepth) fail("recursion limit exceeded");
}

// Reads the most significant digit first, so "00e9" yields 0xE9. A non-hex byte fails with its own
// column.
unsigned JsonReader::read_hex4() {
  unsigned v = 0;
  for (int k = 0; k < 4; ++k) {
    if (pos_ >= text_.size()) fail("EOF while parsing a string");
    const char c = text_[pos_];
    unsigned d;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    else fail_at_next("invalid escape");
    bump();
    v = v * 16 + d;
  }
  return v;
}

// Assumes the next non-whitespace byte is the opening quote. Unescaped bytes, including multi-byte
// UTF-8, are copied through unchanged.
std::string JsonReader::read_string() {
  peek();
  bump();  // the opening quote
  std::string out;
  for (;;) {
    if (pos_ >= text_.size()) fail("EOF while parsing a string");
    const unsigned char c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      bump();
      return out;
    }
    if (c < 0x20) fail_at_next("control character (\\u0000-\\u001F) found while parsing a string");
    bump();
    if (c != '\\') {
      out.push_back(static_cast<char>(c));
      continue;
    }
    if (pos_ >= text_.size()) fail("EOF while parsing a string");
    const char e = text_[pos_];
    switch (e) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': break;
      default: fail_at_next("invalid escape");
    }
    // Consumes the escape letter. For 'u', the four hex digits follow.
    bump();
    if (e != 'u') continue;
    std::uint32_t cp = read_hex4();
    if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone trailing surrogate in hex escape");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
        fail("lone leading surrogate in hex escape");
      }
      bump();
      bump();
      const std::uint32_t low = read_hex4();
      if (low < 0xDC00 || low > 0xDFFF) fail("lone leading surrogate in hex escape");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, cp);
  }
}

// Consumes one number token, checking the JSON grammar:
// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
void JsonReader::skip_number_token(std::size_t& start) {
  // Grammar checking happens here because std::from_chars alone would accept forms such as 01.
  // next reads without skipping whitespace, so any whitespace ends the token.
  peek();
  start = pos_;
  auto next = [&]() -> int {
    return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : kEnd;
  };
  auto digits = [&]() {
    const int c = next();
    if (c == kEnd) fail("EOF while parsing a value");
    if (!is_digit(c)) fail_at_next("invalid number");
    while (is_digit(next())) bump();
  };
  if (next() == '-') bump();
  // A leading 0 may not be followed by a digit: "01" fails at the 1, while "0.5" and "0e1"
  // continue.
  if (next() == '0') {
    bump();
    if (is_digit(next())) fail_at_next("invalid number");
  } else {
    digits();
  }
  if (next() == '.') {
    bump();
    digits();
  }
  if (next() == 'e' || next() == 'E') {
    bump();
    if (next() == '+' || next() == '-') bump();
    digits();
  }
}

// An out-of-range token that underflows becomes a zero with the token's sign, so -1e-400 gives
// -0.0. One that overflows, such as 1e400, fails.
double JsonReader::read_number() {
  std::size_t start = 0;
  skip_number_token(start);
  const std::string_view tok = text_.substr(start, pos_ - start);
  double value = 0.0;
  const auto res = std::from_chars(tok.data(), tok.data() + tok.size(), value);
  if (res.ec == std::errc::result_out_of_range) {
    if (!token_below_one(tok)) fail("number out of range");
    value = tok.front() == '-' ? -0.0 : 0.0;
  } else if (res.ec != std::errc() || res.ptr != tok.data() + tok.size()) {
    fail("invalid number");
  }
  return value;
}

// Compares byte by byte, so "tru" at the end fails with EOF and "trUe" fails at the U. Bytes after
// the word are left for the caller.
void JsonReader::read_literal(std::string_view word) {
  peek();
  for (char expected : word) {
    if (pos_ >= text_.size()) fail("EOF while parsing a value");
    if (text_[pos_] != expected) fail_at_next("invalid literal");
    bump();
  }
}

// Consumes the '{' the caller has already peeked at. The byte is not checked here.
void JsonReader::begin_object() {
  peek();
  bump();
  enter();
}

void JsonReader::begin_array() {
  peek();
  bump();
  enter();
}

// Later keys need a separating comma, so {"a":1,} fails as a trailing comma. Only the key is read;
// the caller must call expect_colon and then read the value.
bool JsonReader::next_key(bool first, std::string& key) {
  int c = peek();
  if (c == kEnd) fail("EOF while parsing an object");
  if (c == '}') {
    bump();
    --depth_;
    return false;
  }
  if (!first) {
    if (c != ',') fail_at_next("expected `,` or `}`");
    bump();
    c = peek();
    if (c == kEnd) fail("EOF while parsing an object");
    if (c == '}') fail_at_next("trailing comma");
  }
  if (c != '"') fail_at_next("key must be a string");
  key = read_string();
  return true;
}

void JsonReader::expect_colon() {
  const int c = peek();
  if (c == kEnd) fail("EOF while parsing an object");
  if (c != ':') fail_at_next("expected `:`");
  bump();
}

// Returns true with the element still unread, leaving the caller to read or skip it before the
// next call.
bool JsonReader::next_element(bool first) {
  int c = peek();
  if (c == kEnd) fail("EOF while parsing a list");
  if (c == ']') {
    bump();
    --depth_;
    return false;
  }
  if (!first) {
    if (c != ',') fail_at_next("expected `,` or `]`");
    bump();
    c = peek();
    if (c == kEnd) fail("EOF while parsing a list");
    if (c == ']') fail_at_next("trailing comma");
  }
  return true;
}

// Recursion follows nesting, which enter bounds through kMaxDepth.
void JsonReader::skip_value() {
  const int c = peek_value();
  switch (c) {
    case '{': {
      begin_object();
      std::string key;
      for (bool first = true; next_key(first, key); first = false) {
        expect_colon();
        skip_value();
      }
      return;
    }
    case '[':
      begin_array();
      for (bool first = true; next_element(first); first = false) skip_value();
      return;
    case '"': read_string(); return;
    case 't': read_literal("true"); return;
    case 'f': read_literal("false"); return;
    case 'n': read_literal("null"); return;
    default:
      if (c == '-' || is_digit(c)) {
        read_number();
        return;
      }
      fail_at_next("expected value");
  }
}

// Describes the value found, for an error message. Containers only have their bracket consumed,
// without enter, since fail follows at once.
std::string JsonReader::read_unexpected() {
  const int c = peek_value();
  switch (c) {
    case '{': bump(); return "object";
    case '[': bump(); return "array";
    case '"': return "string \"" + read_string() + "\"";
    case 't': read_literal("true"); return "boolean `true`";
    case 'f': read_literal("false"); return "boolean `false`";
    case 'n': read_literal("null"); return "null";
    default:
      if (c == '-' || is_digit(c)) {
        std::size_t start = pos_;
        read_number();
        return "number `" + std::string(text_.substr(start, pos_ - start)) + "`";
      }
      fail_at_next("expected value");
  }
}

// For example, an unexpected "x" gives "invalid type: string \"x\", expected " followed by the
// caller's text, plus the position.
void JsonReader::fail_invalid_type(const std::string& expected) {
  const std::string found = read_unexpected();
  fail("invalid type: " + found + ", expected " + expected);
}

}  // namespace facetloom
