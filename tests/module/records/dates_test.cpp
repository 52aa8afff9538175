// Record dates and day numbers: the packed bytes, "no date", calendar
// arithmetic, the d6 picture and the end-of-February allowance.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>

#include "records/dates.h"

namespace zarvo {
namespace {

std::array<unsigned char, 4> bytes_of(RecordDate date) {
  std::array<unsigned char, 4> out{};
  std::memcpy(out.data(), &date, sizeof date);
  return out;
}

RecordDate from_bytes(std::array<unsigned char, 4> bytes) {
  RecordDate date;
  std::memcpy(&date, bytes.data(), sizeof date);
  return date;
}

TEST(RecordDateTest, HoldsDayMonthAndLittleEndianYear) {
  const RecordDate date = record_date(day_number_of(2, 28, 2021));
  const std::array<unsigned char, 4> expected{0x1C, 0x02, 0xE5, 0x07};
  EXPECT_EQ(bytes_of(date), expected);
  // And the other way: the four bytes as another program would leave them.
  EXPECT_EQ(day_number(from_bytes(expected)), day_number_of(2, 28, 2021));
}

TEST(RecordDateTest, AllZeroBytesHoldNoDate) { EXPECT_LE(day_number(from_bytes({0, 0, 0, 0})), 0); }

TEST(RecordDateTest, ImpossibleDayOrMonthGivesNoDate) {
  struct Case {
    int day, month, year;
  };
  const Case cases[] = {
      {31, 4, 2021},                               // April has 30 days
      {1, 13, 2021}, {0, 3, 2021}, {29, 2, 2023},  // not a leap year
      {29, 2, 2100},                               // century, not a leap year
      {32, 1, 2021}, {1, 0, 2021},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(day_number(RecordDate::of(c.day, c.month, c.year)), 0)
        << c.day << "." << c.month << "." << c.year;
    EXPECT_EQ(day_number_of(c.month, c.day, c.year), 0) << c.day << "." << c.month << "." << c.year;
  }
  // The leap days that do exist.
  EXPECT_GT(day_number_of(2, 29, 2024), 0);
  EXPECT_GT(day_number_of(2, 29, 2000), 0);
}

TEST(DayNumberTest, DifferencesCountDays) {
  EXPECT_EQ(day_number_of(3, 1, 2024) - day_number_of(2, 28, 2024), 2);
  EXPECT_EQ(day_number_of(3, 1, 2023) - day_number_of(2, 28, 2023), 1);
  EXPECT_EQ(day_number_of(1, 1, 2022) - day_number_of(12, 31, 2021), 1);
  EXPECT_EQ(day_number_of(5, 1, 2021) - day_number_of(4, 30, 2021), 1);
}

TEST(DayNumberTest, DaysInYear) {
  struct Case {
    int year;
    std::int32_t days;
  };
  for (const Case& c : {Case{2000, 366}, Case{2024, 366}, Case{2023, 365}, Case{2100, 365}, Case{1900, 365},
                        Case{1804, 366}}) {
    EXPECT_EQ(days_in_year(c.year), c.days) << "year " << c.year;
  }
}

TEST(DayNumberTest, CopyThroughDayNumberKeepsDateOrNoDate) {
  EXPECT_EQ(bytes_of(record_date(day_number(RecordDate{}))), (std::array<unsigned char, 4>{}));
  // A field with an impossible date copies as no date, never as a neighbour.
  EXPECT_TRUE(record_date(day_number(RecordDate::of(31, 4, 2021))).empty());
  EXPECT_TRUE(record_date(-5).empty());

  for (const RecordDate d :
       {RecordDate::of(28, 2, 2021), RecordDate::of(29, 2, 2024), RecordDate::of(1, 1, 1801),
        RecordDate::of(31, 12, 9999), RecordDate::of(31, 12, 1999)}) {
    EXPECT_EQ(bytes_of(record_date(day_number(d))), bytes_of(d))
        << int{d.day} << "." << int{d.month} << "." << d.year();
  }
}

// A day number that no record date can hold (the year would not fit)
// gives no date rather than a date in some other year.
TEST(DayNumberTest, DayNumberBeyondTheLastDateGivesNoDate) {
  const DayNumber last = day_number_of(12, 31, 32767);
  ASSERT_GT(last, 0);
  EXPECT_EQ(day_number(record_date(last)), last);
  EXPECT_TRUE(record_date(last + 1).empty());
  EXPECT_TRUE(record_date(std::numeric_limits<DayNumber>::max()).empty());
}

// Every day of 1801..9999 has a positive number, one more than the day
// before, and taking it apart gives the date back.
TEST(DayNumberTest, EveryDateFrom1801To9999) {
  const DayNumber first = day_number_of(1, 1, 1801);
  const DayNumber last = day_number_of(12, 31, 9999);
  ASSERT_GT(first, 0);
  ASSERT_GT(last, first);

  YearMonthDay previous = ymd_of(first);
  EXPECT_EQ(previous.year, 1801);
  EXPECT_EQ(previous.month, 1);
  EXPECT_EQ(previous.day, 1);
  for (DayNumber d = first + 1; d <= last; ++d) {
    const YearMonthDay ymd = ymd_of(d);
    const bool next_day_same_month =
        ymd.year == previous.year && ymd.month == previous.month && ymd.day == previous.day + 1;
    const bool first_of_next_month =
        ymd.day == 1 && ((ymd.year == previous.year && ymd.month == previous.month + 1) ||
                         (ymd.year == previous.year + 1 && ymd.month == 1 && previous.month == 12));
    if (!next_day_same_month && !first_of_next_month) {
      FAIL() << "day " << d << " is " << ymd.day << "." << ymd.month << "." << ymd.year << ", after "
             << previous.day << "." << previous.month << "." << previous.year;
    }
    if (day_number_of(ymd.month, ymd.day, ymd.year) != d) {
      FAIL() << "day " << d << " taken apart and rebuilt gives "
             << day_number_of(ymd.month, ymd.day, ymd.year);
    }
    previous = ymd;
  }
  EXPECT_EQ(previous.year, 9999);
  EXPECT_EQ(previous.month, 12);
  EXPECT_EQ(previous.day, 31);
}

TEST(PictureD6Test, DayMonthYearWithPeriods) {
  struct Case {
    DayNumber day;
    const char* expected;
  };
  const Case cases[] = {
      {day_number_of(2, 28, 2021), "28.02.2021"},
      {day_number_of(3, 1, 2021), "01.03.2021"},
      {day_number_of(12, 31, 9999), "31.12.9999"},
      {day_number_of(1, 1, 1801), "01.01.1801"},
      {0, ""},
      {-1, ""},
      {std::numeric_limits<DayNumber>::min(), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(picture_d6(c.day), c.expected) << "day number " << c.day;
}

TEST(IsoDateTest, YearMonthDayWithDashes) {
  struct Case {
    DayNumber day;
    const char* expected;
  };
  const Case cases[] = {
      {day_number_of(2, 28, 2021), "2021-02-28"},
      {day_number_of(3, 1, 2021), "2021-03-01"},
      {day_number_of(12, 31, 9999), "9999-12-31"},
      {day_number_of(1, 1, 1801), "1801-01-01"},
      {0, ""},
      {-1, ""},
      {std::numeric_limits<DayNumber>::min(), ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(iso_date(c.day), c.expected) << "day number " << c.day << ": expected " << c.expected;
}

TEST(EndOfFebruaryAllowanceTest, TwoOnThe28thOneOnThe29th) {
  struct Case {
    RecordDate period_end;
    std::int32_t expected;
  };
  const Case cases[] = {
      {RecordDate::of(28, 2, 2021), 2},
      {RecordDate::of(28, 2, 2024), 2},  // a leap year's 28th counts too
      {RecordDate::of(29, 2, 2024), 1},
      {RecordDate::of(27, 2, 2021), 0},
      {RecordDate::of(30, 3, 2021), 0},
      {RecordDate::of(28, 3, 2021), 0},  // the 28th of another month
      {RecordDate{}, 0},
      {RecordDate::of(30, 2, 2021), 0},  // not a date
  };
  for (const Case& c : cases) {
    EXPECT_EQ(end_of_february_allowance(c.period_end), c.expected)
        << int{c.period_end.day} << "." << int{c.period_end.month} << "." << c.period_end.year();
  }
}

}  // namespace
}  // namespace zarvo
