/*
 * Turns doubles into three text forms. shortest_digits takes the shortest round-trip digits and
 * the decimal exponent from to_chars' scientific form. plain_layout and exponent_layout place
 * those digits. Each public function first handles NaN, infinities and zeros, then picks a layout
 * from the magnitude or the exponent.
 */
#include "utils/float_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace facetloom {
namespace {

// The shortest digit string that reads back to |value| (finite), and the
// decimal exponent of its first digit: |value| = d.ddd x 10^exponent.
struct ShortestDigits {
  std::string digits;
  int exponent = 0;
};

ShortestDigits shortest_digits(double value) {
  char buf[64];
  // Scientific form gives "d.ddde+XX" with the shortest round-trip mantissa.
  const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  const std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t e_pos = text.find('e');
  ShortestDigits out;
  // Keeps the mantissa without its point, e.g. "1.25e+02" gives digits "125" and exponent 2.
  for (char c : text.substr(0, e_pos)) {
    if (c != '.') out.digits.push_back(c);
  }
  std::string_view exp = text.substr(e_pos + 1);
  // from_chars accepts a leading '-' but not a '+', so the '+' is stripped.
  if (!exp.empty() && exp.front() == '+') exp.remove_prefix(1);
  std::from_chars(exp.data(), exp.data() + exp.size(), out.exponent);
  return out;
}

// Lays digits out without an exponent; `min_fraction` is 0 or 1.
std::string plain_layout(const ShortestDigits& d, bool negative, int min_fraction) {
  std::string out;
  if (negative) out.push_back('-');
  const int n = static_cast<int>(d.digits.size());
  // Example: digits "125" with exponent 2 gives point 3 == n, so "125"; with exponent -3, point -2
  // gives "0.00125".
  const int point = d.exponent + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += d.digits;
  } else if (point >= n) {
    out += d.digits;
    out.append(static_cast<std::size_t>(point - n), '0');
    // Only the integral case can lack a fraction, e.g. "100.0" in the report form.
    if (min_fraction > 0) out += ".0";
  } else {
    out.append(d.digits, 0, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(d.digits, static_cast<std::size_t>(point), std::string::npos);
  }
  return out;
}

// Digits in exponent notation: "d.ddde+X" or "d.ddde-X", no padding.
std::string exponent_layout(const ShortestDigits& d, bool negative) {
  std::string out;
  if (negative) out.push_back('-');
  // digits is never empty here, because zero and non-finite values return before any layout.
  out.push_back(d.digits[0]);
  if (d.digits.size() > 1) {
    out.push_back('.');
    out.append(d.digits, 1, std::string::npos);
  }
  out.push_back('e');
  out.push_back(d.exponent < 0 ? '-' : '+');
  out += std::to_string(std::abs(d.exponent));
  return out;
}

}  // namespace

std::string float_to_plain_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (value == 0.0) return std::signbit(value) ? "-0" : "0";
  return plain_layout(shortest_digits(value), std::signbit(value), 0);
}

std::string float_to_report_text(double value) {
  if (!std::isfinite(value)) return "null";
  const bool negative = std::signbit(value);
  if (value == 0.0) return negative ? "-0.0" : "0.0";
  const ShortestDigits d = shortest_digits(value);
  const double magnitude = std::fabs(value);
  // Tests the magnitude itself, not the digit exponent, so 1e16 already takes exponent form.
  if (magnitude >= 1e-5 && magnitude < 1e16) return plain_layout(d, negative, 1);
  return exponent_layout(d, negative);
}

std::string float_to_message_text(double value) {
  if (!std::isfinite(value) || value == 0.0) return float_to_plain_text(value);
  const ShortestDigits d = shortest_digits(value);
  // Exponents -7..21 cover magnitudes from 1e-7 up to below 1e22, e.g. 1e21 stays plain.
  if (d.exponent >= -7 && d.exponent <= 21) return plain_layout(d, std::signbit(value), 0);
  return exponent_layout(d, std::signbit(value));
}

}  // namespace facetloom
