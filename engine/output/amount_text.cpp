/*
 * Rounds an amount to whole cents, prints them by integer arithmetic where they fit, and then
 * groups the whole part with commas.
 */
#include "output/amount_text.h"

#include <fmt/core.h>

#include <cmath>
#include <cstdint>

#include "records/number_rules.h"

namespace zarvo::payroll {

std::string amount_for_people(double amount) {
  if (!std::isfinite(amount)) return fmt::format("{:.2f}", amount);
  // Cents as the run rounds: on the decimal value, halves away from zero.
  const double cents = round_whole(amount * 100);
  std::string text;
  // Below this bound a double holds every whole number exactly, and the cast to int64 cannot
  // overflow.
  if (std::fabs(cents) < 9e15) {
    const auto whole = static_cast<std::int64_t>(cents);
    const std::int64_t magnitude = whole < 0 ? -whole : whole;
    text = fmt::format("{}{}.{:02}", whole < 0 ? "-" : "", magnitude / 100, magnitude % 100);
  } else {
    text = fmt::format("{:.2f}", cents / 100);
  }
  const std::size_t digits_from = text[0] == '-' ? 1 : 0;
  const std::size_t point = text.find('.');
  std::string grouped = text.substr(0, digits_from);
  for (std::size_t at = digits_from; at < point; ++at) {
    // In 1234567.50 the point is at 7, so commas go before positions 1 and 4, where 6 and 3 digits
    // remain.
    if (at > digits_from && (point - at) % 3 == 0) grouped += ',';
    grouped += text[at];
  }
  return grouped + text.substr(point);
}

}  // namespace zarvo::payroll
