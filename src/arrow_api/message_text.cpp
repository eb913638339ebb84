#include "arrow_api/message_text.h"

#include <cstring>

namespace facetloom::arrow {
namespace {

// The largest cut at or below `at` that does not split a UTF-8 sequence:
// a cut before a continuation byte moves back to its lead byte.
std::size_t sequence_start(std::string_view text, std::size_t at) {
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

}  // namespace

std::string cut_text(std::string_view text, std::size_t max) {
  if (text.size() <= max) return std::string(text);
  std::string out(text.substr(0, sequence_start(text, max)));
  out += "...";
  return out;
}

std::string quoted(std::string_view text) {
  std::string out(1, '"');
  out += cut_text(text);
  out += '"';
  return out;
}

std::string quoted_c_string(const char* text) {
  if (text == nullptr) return "\"\"";
  return quoted(std::string_view(text, strnlen(text, kMaxQuotedBytes + 1)));
}

BoundedText& BoundedText::operator+=(std::string_view part) {
  if (cut_) return *this;
  const std::size_t room = limit_ - text_.size();
  if (part.size() <= room) {
    text_ += part;
  } else {
    text_ += part.substr(0, sequence_start(part, room));
    cut_ = true;
  }
  return *this;
}

std::string BoundedText::finish() && {
  if (cut_) text_ += "...";
  return std::move(text_);
}

}  // namespace facetloom::arrow
