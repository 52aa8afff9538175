/*
 * Converts calendar dates to day numbers and back, so that spans of days become plain
 * subtractions. Dates go in through day_number_of() and come out through ymd_of(). A day number of
 * 0 means no date: an empty or impossible date becomes 0, and days of 0 or less become an empty
 * record date or empty text.
 */
#include "records/dates.h"

#include <chrono>
#include <cstdio>

namespace zarvo {
namespace {

using namespace std::chrono;

// 31 December 1799 is day 0, which makes 1 January 1800 day 1.
constexpr sys_days kDayZero = sys_days{year{1800} / January / 1} - days{1};
// The last day whose year the calendar (and so a record date) still holds.
constexpr DayNumber kLastDay =
    static_cast<DayNumber>((sys_days{year{32767} / December / 31} - kDayZero).count());

DayNumber from_ymd(year_month_day ymd) {
  // Stops days the month lacks, such as 30 February, which pass the caller's range test.
  if (!ymd.ok()) return 0;
  const auto count = (sys_days{ymd} - kDayZero).count();
  return static_cast<DayNumber>(count);
}

}  // namespace

DayNumber day_number(RecordDate date) {
  if (date.empty()) return 0;
  return day_number_of(date.month, date.day, date.year());
}

RecordDate record_date(DayNumber day) {
  // Past kLastDay the year would wrap into some other date.
  if (day <= 0 || day > kLastDay) return RecordDate{};
  const YearMonthDay ymd = ymd_of(day);
  return RecordDate::of(ymd.day, ymd.month, ymd.year);
}

DayNumber day_number_of(int month, int day, int year_) {
  if (month < 1 || month > 12 || day < 1 || day > 31 || year_ < 1 || year_ > 32767) return 0;
  return from_ymd(year{year_} / static_cast<unsigned>(month) / static_cast<unsigned>(day));
}

// Makes no test for a missing date: 0 would come out as 31 December 1799, so callers check the day
// first.
YearMonthDay ymd_of(DayNumber day) {
  const year_month_day ymd{kDayZero + days{day}};
  return {static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
          static_cast<int>(static_cast<unsigned>(ymd.day()))};
}

std::int32_t days_in_year(int year_) { return day_number_of(12, 31, year_) - day_number_of(1, 1, year_) + 1; }

std::string picture_d6(DayNumber day) {
  if (day <= 0) return {};
  const YearMonthDay ymd = ymd_of(day);
  char text[16];
  std::snprintf(text, sizeof text, "%02d.%02d.%04d", ymd.day, ymd.month, ymd.year);
  return text;
}

std::string iso_date(DayNumber day) {
  if (day <= 0) return {};
  const YearMonthDay ymd = ymd_of(day);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", ymd.year, ymd.month, ymd.day);
  return text;
}

std::int32_t end_of_february_allowance(RecordDate period_end) {
  const DayNumber end = day_number(period_end);
  if (end <= 0) return 0;
  const YearMonthDay ymd = ymd_of(end);
  // 28 February gives 2, in a leap year too, and 29 February gives 1.
  return (ymd.month == 2 && ymd.day >= 28) ? 30 - ymd.day : 0;
}

}  // namespace zarvo
