/*
 * Turns an argument into an unsigned number within inclusive bounds, or returns nothing and leaves
 * the reason in `problem`, which is emptied on success.
 */
#include "zarvo/command_line_number.h"

#include <charconv>

#include "text/message_text.h"

namespace zarvo::payroll {
namespace {

// Digits shown of a value before it is cut: enough for any 64-bit number.
constexpr std::size_t kShownDigits = 24;

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::optional<std::uint64_t> read_command_line_number(std::string_view text, std::uint64_t low,
                                                      std::uint64_t high, std::string& problem) {
  // Checked first so that empty text, a sign or "12x" is reported as not a number rather than as
  // out of range.
  if (!all_digits(text)) {
    problem = "not a number: " + shown_value(text, kShownDigits) + " (give it in decimal digits)";
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // With only digits left, a parse error means overflow: 18446744073709551616 is one too many for
  // 64 bits and is worded as out of range.
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    problem = "out of range: " + shown_value(text, kShownDigits) + " (from " + std::to_string(low) + " to " +
              std::to_string(high) + ")";
    return std::nullopt;
  }
  problem.clear();
  return value;
}

}  // namespace zarvo::payroll
