// Texts that error messages take from a producer's schema: names, formats,
// metadata values, and the debug texts of whole types and fields. Each is
// cut to a bounded length, so a message costs the same however long the
// texts it quotes, and reads no more of a C string than it keeps.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace facetloom::arrow {

// Longest part of one name, format or value that a message quotes.
inline constexpr std::size_t kMaxQuotedBytes = 128;
// Longest debug text of a type or a field (children and metadata included).
inline constexpr std::size_t kMaxDebugTextBytes = 4096;

// `text` itself when it holds at most `max` bytes; otherwise its first `max`
// bytes, backed off to the start of a UTF-8 sequence, followed by "...".
std::string cut_text(std::string_view text, std::size_t max = kMaxQuotedBytes);

// cut_text(text) in double quotes.
std::string quoted(std::string_view text);

// The same for a C string, of which at most kMaxQuotedBytes + 1 bytes are
// read; a null pointer quotes as empty.
std::string quoted_c_string(const char* text);

// A text that keeps at most `limit` bytes of what is appended to it. Once
// full it ignores further appends, so writers can stop early by testing
// full(); the finished text ends in "..." when anything was cut.
class BoundedText {
 public:
  explicit BoundedText(std::size_t limit = kMaxDebugTextBytes) : limit_(limit) {}

  BoundedText& operator+=(std::string_view part);
  bool full() const { return cut_; }
  std::string finish() &&;

 private:
  std::string text_;
  std::size_t limit_;
  bool cut_ = false;
};

}  // namespace facetloom::arrow
