// The deduction run's day counts: the days of the period, the interest
// cut-off, the days of interest since the last charge and the year basis.
// Pure functions of day numbers and record values (records/dates.h says
// what a day number is); nothing here reads a record buffer or a store.
#pragma once

#include <cstdint>
#include <string_view>

#include "records/dates.h"

namespace zarvo::deduction {

// The days of a year of 30-day months.
inline constexpr double kBasis360 = 360;

// Days of the period: last - first + 1, both days counted; when Dias_Periodo
// is smaller (compared as reals), Dias_Periodo truncated toward zero.
std::int32_t period_days(DayNumber first, DayNumber last, double dias_periodo);

// Interest cut-off: the period's last day, or the last day that `days`
// counted from its first day reaches when that is earlier. Taken wide, so
// that a negative count cannot wrap; may lie before any date.
std::int64_t interest_cut_off(DayNumber first, DayNumber last, std::int32_t days);

// Basis "J" counts actual days over a year of actual days; any other basis
// (blank, lower-case "j" included) counts 30/360.
bool counts_actual_days(std::string_view base_dias);

// The actual-days year: the days of the calendar year of the period's last
// day (365 or 366), whatever year the interest started in.
double actual_year_basis(DayNumber period_end);

// 30/360 without adjustment: a 31st counts as 31 and the last day of
// February as 28 or 29.
std::int32_t days_30_360(YearMonthDay from, YearMonthDay to);

// Days of interest after the last interest day up to and including the
// cut-off: actual days, or the 30/360 count of the two dates (the cut-off
// held to a day number's range first).
double days_since_last_interest(DayNumber last_interest, std::int64_t cut_off, bool actual_days);

}  // namespace zarvo::deduction
