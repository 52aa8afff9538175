// Amounts as zarvo run writes them in its CSV and JSON outputs: the
// entries it posts are positive, within a stored real, and printed as
// render_real() prints them (the shortest plain decimal that reads back
// as the same double: no sign, no exponent, no leading or trailing zeros).
// So "02500", "2500.000", "-5", "0" or "1e3" cannot come from a run.
#pragma once

#include <string_view>

namespace zarvo::payroll {

// Whether `text`, read as `value`, is an amount a run writes.
bool run_amount(std::string_view text, double value);

// Whether `text` is an amount a run writes, reading its double as
// std::from_chars does: the same answer as run_amount() of that double
// (false where from_chars fails or stops short), without rendering it.
bool is_run_amount(std::string_view text);

}  // namespace zarvo::payroll
