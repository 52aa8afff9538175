// A text as a JSON string. JSON carries only Unicode text: a text that is
// not valid UTF-8 would come out altered, so it has no JSON string here and
// each caller says what it does with it (refuses it, or escapes its bytes).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zarvo::payroll {

// `text` as a quoted JSON string, or nothing when it is not valid UTF-8.
std::optional<std::string> json_text(std::string_view text);

// An amount as a JSON number, in the plain decimal text the entries carry;
// null for one that is not finite (JSON has no infinity or NaN).
std::string json_amount(double value);

}  // namespace zarvo::payroll
