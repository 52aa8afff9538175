/*
 * Rewrites a decimal-comma number in plain form: it splits at the first comma, checks the digits
 * on both sides and drops the grouping dots, giving none where the pattern breaks.
 */
#include "data/decimal_comma.h"

#include <cctype>

namespace zarvo::payroll {
namespace {

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

std::optional<std::string> from_decimal_comma(std::string_view text) {
  if (text.find_first_of(",.") == std::string_view::npos) return std::string(text);
  std::string out;
  std::string_view rest = text;
  if (!rest.empty() && (rest.front() == '-' || rest.front() == '+')) {
    out += rest.front();
    rest.remove_prefix(1);
  }
  const std::size_t comma = rest.find(',');
  const std::string_view whole = rest.substr(0, comma);
  if (comma != std::string_view::npos) {
    const std::string_view fraction = rest.substr(comma + 1);
    // A second comma falls into the fraction and fails here, as does the '.' in "1,000.50".
    if (!all_digits(fraction)) return std::nullopt;
  }
  if (whole.find('.') == std::string_view::npos) {
    if (!all_digits(whole)) return std::nullopt;
    out += whole;
  } else {
    // Grouped: 1-3 digits, then ".ddd" to the end of the whole part.
    const std::size_t first = whole.find('.');
    if (first == 0 || first > 3 || !all_digits(whole.substr(0, first))) return std::nullopt;
    out += whole.substr(0, first);
    // Each step takes one '.' and three digits. In "12.345.678" the groups start at 2 and 6,
    // giving "12345678"; in "1.0000" a lone "0" is left at 5 and is refused.
    for (std::size_t at = first; at < whole.size(); at += 4) {
      const std::string_view group = whole.substr(at, 4);
      if (group.size() != 4 || group.front() != '.' || !all_digits(group.substr(1))) return std::nullopt;
      out += group.substr(1);
    }
  }
  if (comma != std::string_view::npos) {
    out += '.';
    out += rest.substr(comma + 1);
  }
  return out;
}

}  // namespace zarvo::payroll
