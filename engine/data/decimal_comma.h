// Numbers as a spreadsheet in a continental European locale writes them:
// a decimal comma, and optionally a '.' between each group of three digits
// of the whole part ("1.000,50", "1000,50", "-12.345.678", "7").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zarvo::payroll {

// The plain decimal text of `text` ("1000.50"), or none when `text` holds
// a ',' or '.' that does not follow the rule: a sign, a first group of one
// to three digits and then groups of exactly three after each '.', or digits
// without any '.'; then at most one ',' with one digit or more after it.
// Such a text is ambiguous ("1.5", "1,000.50", "1.0000"): nothing is
// guessed. A text without ',' or '.' comes back as it is, for the usual
// rules of its column to judge.
std::optional<std::string> from_decimal_comma(std::string_view text);

}  // namespace zarvo::payroll
