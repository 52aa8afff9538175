// Amounts as a person reads them in a table on a terminal: two decimals and
// thousands separators. Output data (CSV, JSON) keeps the exact value
// (render_real()); this is for the table view alone.
#pragma once

#include <string>

namespace zarvo::payroll {

// `amount` rounded to cents as the run rounds (round_whole(): on the
// decimal value, halves away from zero), its whole part grouped by threes
// with commas: 1234567.5 gives "1,234,567.50", 1.005 "1.01", -0.004 "0.00"
// (no negative zero). A value that is not finite is shown as printf shows
// it ("nan", "inf"). Thread-safe.
std::string amount_for_people(double amount);

}  // namespace zarvo::payroll
