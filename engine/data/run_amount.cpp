#include "data/run_amount.h"

#include <charconv>
#include <cstring>

#include "records/number_rules.h"

namespace zarvo::payroll {
namespace {

// Any decimal of at most this many significant digits reads as a double
// whose shortest text is those digits again (DBL_DIG), in the range of
// normal doubles.
constexpr std::size_t kExactDigits = 15;
constexpr int kLowestExactExponent = -300;
// No shortest text of a double has more significant digits.
constexpr std::size_t kMostDigits = 17;

bool digits_only(std::string_view text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return !text.empty();
}

}  // namespace

bool run_amount(std::string_view text, double value) {
  return value > 0 && fits_stored_real(value) && render_real(value) == text;
}

// render_real() writes a positive double as its shortest significant
// digits D (no zero at either end) and decimal exponent E, laid out as
// D followed by zeros (an integer), D with a point inside, or "0." and
// zeros before D. A text of one of those shapes is therefore the
// rendering of its double exactly when that double's shortest digits and
// exponent are the text's own.
bool is_run_amount(std::string_view text) {
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  if (!digits_only(whole) || (point != std::string_view::npos && !digits_only(fraction))) return false;
  if (!fraction.empty() && fraction.back() == '0') return false;
  // The significant digits, and the exponent of the first of them.
  char joined[kMostDigits];
  std::string_view digits;
  int exponent = 0;
  if (whole[0] != '0') {
    if (whole.size() > kExactDigits) return false;  // 1e15 and more: beyond a stored real
    exponent = static_cast<int>(whole.size()) - 1;
    if (fraction.empty()) {
      digits = whole.substr(0, whole.find_last_not_of('0') + 1);
    } else {
      const std::size_t count = whole.size() + fraction.size();
      if (count > kMostDigits) return false;
      std::memcpy(joined, whole.data(), whole.size());
      std::memcpy(joined + whole.size(), fraction.data(), fraction.size());
      digits = std::string_view(joined, count);
    }
  } else {
    if (whole.size() != 1 || fraction.empty()) return false;  // "00.5", "0", "0."
    const std::size_t first = fraction.find_first_not_of('0');
    exponent = -static_cast<int>(first) - 1;
    digits = fraction.substr(first);
  }
  if (digits.size() <= kExactDigits && exponent >= kLowestExactExponent) return true;
  if (digits.size() > kMostDigits) return false;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return false;
  if (!(value > 0) || !fits_stored_real(value)) return false;
  // The shortest text of the double: "D[.DDD]e[+-]XX".
  char shortest[32];
  const auto written =
      std::to_chars(shortest, shortest + sizeof shortest, value, std::chars_format::scientific);
  if (written.ec != std::errc()) return false;
  const std::string_view sci(shortest, static_cast<std::size_t>(written.ptr - shortest));
  const std::size_t e_at = sci.find('e');
  if (e_at == std::string_view::npos) return false;
  char mantissa[kMostDigits + 1];
  std::size_t mantissa_size = 0;
  for (char c : sci.substr(0, e_at))
    if (c != '.') mantissa[mantissa_size++] = c;
  int value_exponent = 0;
  const std::size_t from = e_at + 1 + (sci[e_at + 1] == '+' ? 1 : 0);
  std::from_chars(sci.data() + from, sci.data() + sci.size(), value_exponent);
  return value_exponent == exponent && std::string_view(mantissa, mantissa_size) == digits;
}

}  // namespace zarvo::payroll
