#include "records/number_rules.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace zarvo {

std::int32_t real_to_long(double value) {
  if (std::isnan(value)) return 0;
  const double t = std::trunc(value);
  if (t >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  if (t <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(t);
}

std::optional<double> number_in_text(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(' ') - first + 1);

  std::size_t i = 0;
  bool negative = false;
  if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
  std::size_t digits = 0;
  std::string plain;  // the number without its sign, for from_chars
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) plain += text[i];
  if (i < text.size() && text[i] == '.') {
    plain += text[i++];
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) plain += text[i];
  }
  if (digits == 0 || i != text.size()) return std::nullopt;
  if (plain.front() == '.') plain.insert(plain.begin(), '0');
  double value = 0;
  const auto [end, ec] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
  if (ec != std::errc{} || !std::isfinite(value)) return std::nullopt;
  (void)end;
  return negative ? -value : value;
}

double text_to_number(std::string_view text) { return number_in_text(text).value_or(0); }

double decimal_divide(std::int64_t dividend, std::int64_t divisor) {
  if (divisor == 0) return 0;
  return static_cast<double>(dividend) / static_cast<double>(divisor);
}

double round_whole(double value) {
  if (!std::isfinite(value)) return 0;
  const double magnitude = std::fabs(value);
  // From 1e14 up the 15 digits are all whole digits, and cutting to them
  // would round a half to even; the binary fraction there is exact, so the
  // value rounds as it stands, halves away from zero like every other.
  if (magnitude >= 1e14) return std::round(value);
  // 15 significant digits: d.dddddddddddddde[+-]XX
  char text[32];
  const auto [end, ec] =
      std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific, 14);
  if (ec != std::errc{}) return std::round(value);
  const std::string_view sci(text, static_cast<std::size_t>(end - text));
  const auto e_at = sci.find('e');
  int exponent = 0;
  std::from_chars(sci.data() + e_at + 1 + (sci[e_at + 1] == '+'), sci.data() + sci.size(), exponent);
  std::string digits;  // the 15 significant digits, without the point
  for (char c : sci.substr(0, e_at))
    if (c != '.') digits += c;
  // Whole part: the first exponent+1 digits; the next digit decides.
  double whole = 0;
  int next_digit = 0;
  if (exponent >= 0) {
    const auto n = static_cast<std::size_t>(exponent + 1);
    for (std::size_t k = 0; k < n && k < digits.size(); ++k) whole = whole * 10 + (digits[k] - '0');
    for (std::size_t k = digits.size(); k < n; ++k) whole *= 10;
    next_digit = n < digits.size() ? digits[n] - '0' : 0;
  } else if (exponent == -1) {
    next_digit = digits[0] - '0';
  }
  if (next_digit >= 5) whole += 1;
  if (whole == 0) return 0.0;  // no negative zero
  return value < 0 ? -whole : whole;
}

std::string render_long(std::int64_t value) { return std::to_string(value); }

std::string render_real(double value) {
  // The shortest digits that read back as the same double, from the
  // scientific form, then written out with every zero of the exponent:
  // 1e+300 gives a 1 and 300 zeros, not the digits of its binary value.
  char text[64];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
  if (ec != std::errc{}) return "0";
  const std::string_view sci(text, static_cast<std::size_t>(end - text));
  const auto e_at = sci.find('e');
  if (e_at == std::string_view::npos) return std::string(sci);  // inf, nan
  int exponent = 0;
  std::from_chars(sci.data() + e_at + 1 + (sci[e_at + 1] == '+'), sci.data() + sci.size(), exponent);
  std::string out;
  std::string digits;
  for (char c : sci.substr(0, e_at)) {
    if (c == '-')
      out += c;
    else if (c != '.')
      digits += c;
  }
  const auto count = static_cast<int>(digits.size());
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  } else if (exponent + 1 >= count) {
    out += digits;
    out.append(static_cast<std::size_t>(exponent + 1 - count), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(exponent + 1));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(exponent + 1));
  }
  return out;
}

bool fits_stored_real(double value) { return std::isfinite(value) && std::fabs(value) < kRealLimit; }

}  // namespace zarvo
