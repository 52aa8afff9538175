/*
 * Works out the day counts behind an interest charge: how many days a period counts, where
 * counting stops, and how many days lie since the last interest, by calendar or by 30-day months.
 */
#include "rules/day_counts.h"

#include "records/number_rules.h"
#include "records/text_rules.h"

namespace zarvo::deduction {

std::int32_t period_days(DayNumber first, DayNumber last, double dias_periodo) {
  // Both end days count: 16 to 28 February gives 13, which a dias_periodo of 15 leaves alone and
  // one of 10 lowers.
  std::int32_t days = last - first + 1;
  if (dias_periodo < long_to_real(days)) days = real_to_long(dias_periodo);
  return days;
}

std::int64_t interest_cut_off(DayNumber first, DayNumber last, std::int32_t days) {
  // Widened before the addition, so a large day count cannot overflow 32 bits.
  const std::int64_t last_counted = std::int64_t{first} + days - 1;
  return last_counted < last ? last_counted : last;
}

bool counts_actual_days(std::string_view base_dias) { return text_equals(base_dias, "J"); }

double actual_year_basis(DayNumber period_end) { return days_in_year(ymd_of(period_end).year); }

std::int32_t days_30_360(YearMonthDay from, YearMonthDay to) {
  // Every month weighs 30 days: 28 February to 1 March gives 30 - 27 = 3.
  return 360 * (to.year - from.year) + 30 * (to.month - from.month) + (to.day - from.day);
}

double days_since_last_interest(DayNumber last_interest, std::int64_t cut_off, bool actual_days) {
  const double cut_off_real = static_cast<double>(cut_off);
  if (actual_days) return cut_off_real - last_interest;
  return days_30_360(ymd_of(last_interest), ymd_of(real_to_long(cut_off_real)));
}

}  // namespace zarvo::deduction
