/*
 * Extends a schedule past a known period, either by picking stored periods that follow one another
 * without overlap or by computing the next one from the calendar. Both work on day numbers and
 * count a period's last day as part of it.
 */
#include "schedule/schedule_periods.h"

#include <algorithm>
#include <cmath>

namespace zarvo::payroll {
namespace {

std::int32_t length_of(const CPR& cpr) { return day_number(cpr.F_Fin) - day_number(cpr.F_Ini) + 1; }

DayNumber last_of_month(int year, int month) {
  // December has its own case because month + 1 would be 13; elsewhere the day before the next 1st
  // also gets leap years right.
  return month == 12 ? day_number_of(12, 31, year) : day_number_of(month + 1, 1, year) - 1;
}

}  // namespace

std::vector<StorePeriod> periods_after(const CPR& first, std::vector<StorePeriod> periods, double days) {
  std::sort(periods.begin(), periods.end(), [days](const StorePeriod& a, const StorePeriod& b) {
    const DayNumber start_a = day_number(a.cpr.F_Ini), start_b = day_number(b.cpr.F_Ini);
    if (start_a != start_b) return start_a < start_b;
    const double off_a = std::fabs(length_of(a.cpr) - days), off_b = std::fabs(length_of(b.cpr) - days);
    if (off_a != off_b) return off_a < off_b;
    return a.code < b.code;
  });
  std::vector<StorePeriod> chain;
  DayNumber end = day_number(first.F_Fin);
  for (const StorePeriod& period : periods) {
    // Of periods sharing a start day the sort puts the preferred one first; once taken, its end
    // rules out the others here.
    if (day_number(period.cpr.F_Ini) <= end) continue;
    chain.push_back(period);
    end = day_number(period.cpr.F_Fin);
  }
  return chain;
}

bool can_generate(double days) { return days == 15 || days == 30 || days == 7 || days == 14; }

CPR generated_period(DayNumber last_end, double days) {
  const DayNumber start = last_end + 1;
  const YearMonthDay ymd = ymd_of(start);
  DayNumber end = start + static_cast<DayNumber>(days) - 1;  // weeks
  if (days == 30) end = last_of_month(ymd.year, ymd.month);
  // A start on the 10th ends on the 15th, and one on the 16th at month end.
  if (days == 15)
    end = ymd.day <= 15 ? day_number_of(ymd.month, 15, ymd.year) : last_of_month(ymd.year, ymd.month);
  CPR cpr;
  cpr.F_Ini = record_date(start);
  cpr.F_Fin = record_date(end);
  return cpr;
}

}  // namespace zarvo::payroll
