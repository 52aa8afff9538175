// Day numbers and record dates.
//
// A day number is a signed 32-bit count of days on the proleptic Gregorian
// calendar: 1 January 1800 is day 1, so every date from 1801 to 9999 is
// positive and consecutive days differ by 1. A day number of 0 or less means
// "no date". A record date with an impossible day or month (or all bytes
// zero) has day number 0.
#pragma once

#include <cstdint>
#include <string>

#include "records/fields.h"

namespace zarvo {

using DayNumber = std::int32_t;

struct YearMonthDay {
  int year;
  int month;  // 1-12
  int day;    // 1-31
};

// Day number of a record date; 0 for a field that holds no valid date.
DayNumber day_number(RecordDate date);

// Record date of a day number; all bytes zero when the number is 0 or less
// (so copying "no date" through its day number leaves "no date") or lies
// past 31 December 32767, the last day the calendar holds.
RecordDate record_date(DayNumber day);

// Day number of a month, day and year, given in that order; 0 when the
// three do not make a date.
DayNumber day_number_of(int month, int day, int year);

// Year, month and day of the month of a day number.
YearMonthDay ymd_of(DayNumber day);

// Days of the calendar year `year`: day number of 31 December minus that of
// 1 January, plus 1.
std::int32_t days_in_year(int year);

// Date picture "d6.": dd.mm.yyyy with leading zeros ("28.02.2021"); the
// empty text for a day number of 0 or less.
std::string picture_d6(DayNumber day);

// The ISO form yyyy-mm-dd ("2021-02-28"), as dates are shown to the user
// outside the trace lines; the empty text for a day number of 0 or less.
std::string iso_date(DayNumber day);

// End-of-February allowance: 30 minus the day when the date falls in
// February on the 28th or later (2 on the 28th, 1 on the 29th); else 0.
std::int32_t end_of_february_allowance(RecordDate period_end);

}  // namespace zarvo
