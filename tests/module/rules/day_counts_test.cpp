// The day counts of the deduction run, from tables of dates worked out by
// hand: the period's days and their cap, the interest cut-off, the days of
// interest (actual and 30/360) and the year basis. Month ends, leap years,
// 29 February, year ends, zero and negative spans.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "records/dates.h"
#include "rules/day_counts.h"

namespace zarvo::deduction {
namespace {

// A day given as year, month, day of the month.
struct Day {
  int year, month, day;
  DayNumber number() const { return day_number_of(month, day, year); }
};

std::string shown(Day d) { return picture_d6(d.number()); }

TEST(PeriodDaysTest, CountsBothEndsAndIsCappedByThePayrollTypesLength) {
  struct Case {
    Day first, last;
    double dias_periodo;
    std::int32_t expected;
  };
  const Case cases[] = {
      // Month ends: the whole month when the length allows it.
      {{2021, 2, 1}, {2021, 2, 28}, 30, 28},
      {{2024, 2, 1}, {2024, 2, 29}, 30, 29},  // leap year: 29 February counts
      {{2021, 3, 1}, {2021, 3, 31}, 31, 31},
      {{2021, 3, 1}, {2021, 3, 31}, 45, 31},
      {{2021, 4, 1}, {2021, 4, 30}, 30, 30},  // equal to the length: not capped
      // Capped: the length, truncated toward zero.
      {{2021, 3, 1}, {2021, 3, 31}, 30, 30},
      {{2021, 3, 1}, {2021, 3, 31}, 30.9, 30},
      {{2021, 6, 1}, {2021, 6, 16}, 15.5, 15},
      {{2021, 12, 16}, {2022, 1, 15}, 30, 30},  // across the year end: 31 days
      // Whole years.
      {{2023, 1, 1}, {2023, 12, 31}, 400, 365},
      {{2024, 1, 1}, {2024, 12, 31}, 400, 366},
      // Across the end of February.
      {{2023, 2, 28}, {2023, 3, 1}, 15, 2},
      {{2024, 2, 28}, {2024, 3, 1}, 15, 3},
      {{2021, 2, 16}, {2021, 2, 28}, 15, 13},
      // One day, zero and negative spans.
      {{2021, 3, 15}, {2021, 3, 15}, 15, 1},
      {{2021, 3, 1}, {2021, 3, 15}, 0, 0},
      {{2021, 3, 10}, {2021, 3, 5}, 30, -4},  // last day before the first
      {{2021, 3, 1}, {2021, 3, 15}, -3.7, -3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(period_days(c.first.number(), c.last.number(), c.dias_periodo), c.expected)
        << shown(c.first) << " to " << shown(c.last) << ", Dias_Periodo " << c.dias_periodo;
  }
}

TEST(PeriodDaysTest, DaysWithoutADateCountAsDayZero) {
  // No date on either end: 0 - 0 + 1.
  EXPECT_EQ(period_days(0, 0, 15), 1);
  // No first day: every day up to the last counts, unless capped.
  const DayNumber end = Day{2021, 3, 31}.number();
  EXPECT_EQ(period_days(0, end, 1e12), end + 1);
  EXPECT_EQ(period_days(0, end, 30), 30);
}

TEST(InterestCutOffTest, IsThePeriodsLastDayOrTheLastDayTheCountReaches) {
  struct Case {
    Day first, last;
    std::int32_t days;
    Day expected;
  };
  const Case cases[] = {
      {{2021, 3, 1}, {2021, 3, 31}, 31, {2021, 3, 31}},
      {{2021, 3, 1}, {2021, 3, 31}, 30, {2021, 3, 30}},  // capped count ends a day early
      {{2021, 2, 1}, {2021, 2, 28}, 28, {2021, 2, 28}},
      {{2024, 2, 1}, {2024, 2, 29}, 29, {2024, 2, 29}},
      {{2021, 3, 1}, {2021, 3, 15}, 40, {2021, 3, 15}},  // never past the last day
      {{2021, 12, 16}, {2022, 1, 15}, 30, {2022, 1, 14}},
      {{2021, 3, 1}, {2021, 3, 31}, 0, {2021, 2, 28}},  // no day counted: the day before
      {{2021, 3, 1}, {2021, 3, 31}, -1, {2021, 2, 27}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(interest_cut_off(c.first.number(), c.last.number(), c.days), c.expected.number())
        << shown(c.first) << " to " << shown(c.last) << ", " << c.days << " days: expected "
        << shown(c.expected);
  }
}

TEST(InterestCutOffTest, AHugeNegativeCountDoesNotWrap) {
  const DayNumber first = Day{2021, 3, 1}.number();
  const std::int32_t days = std::numeric_limits<std::int32_t>::min();
  EXPECT_EQ(interest_cut_off(first, Day{2021, 3, 31}.number(), days), std::int64_t{first} + days - 1);
}

TEST(DaysSinceLastInterestTest, ActualDaysAndThirtyThreeSixty) {
  struct Case {
    Day last_interest, cut_off;
    double actual;      // basis "J"
    double thirty_360;  // any other basis
  };
  const Case cases[] = {
      // Month ends: a 31st counts as 31, the last of February as 28 or 29.
      {{2020, 12, 31}, {2021, 1, 31}, 31, 30},
      {{2021, 1, 30}, {2021, 2, 28}, 29, 28},
      {{2021, 1, 31}, {2021, 3, 1}, 29, 30},
      {{2021, 1, 31}, {2021, 2, 28}, 28, 27},
      {{2021, 2, 28}, {2021, 3, 31}, 31, 33},
      {{2021, 3, 15}, {2021, 4, 14}, 30, 29},
      // Leap years and 29 February.
      {{2024, 1, 31}, {2024, 2, 29}, 29, 28},
      {{2024, 2, 29}, {2024, 3, 29}, 29, 30},
      {{2023, 12, 15}, {2024, 1, 15}, 31, 30},
      {{2024, 2, 1}, {2024, 3, 1}, 29, 30},
      // Year ends.
      {{2021, 12, 31}, {2022, 1, 1}, 1, 0},
      {{2021, 12, 30}, {2022, 1, 31}, 32, 31},
      {{2021, 6, 15}, {2022, 6, 15}, 365, 360},
      {{2023, 6, 15}, {2024, 6, 15}, 366, 360},
      // Zero and negative spans.
      {{2021, 3, 15}, {2021, 3, 15}, 0, 0},
      {{2021, 3, 1}, {2021, 2, 15}, -14, -16},
  };
  for (const Case& c : cases) {
    const DayNumber last = c.last_interest.number();
    const std::int64_t cut_off = c.cut_off.number();
    EXPECT_EQ(days_since_last_interest(last, cut_off, true), c.actual)
        << "actual days from " << shown(c.last_interest) << " to " << shown(c.cut_off);
    EXPECT_EQ(days_since_last_interest(last, cut_off, false), c.thirty_360)
        << "30/360 from " << shown(c.last_interest) << " to " << shown(c.cut_off);
    EXPECT_EQ(days_30_360(ymd_of(last), ymd_of(c.cut_off.number())), c.thirty_360)
        << shown(c.last_interest) << " to " << shown(c.cut_off);
  }
}

TEST(DaysSinceLastInterestTest, ActualDaysBeyondADayNumbersRangeAreExact) {
  // A cut-off that a huge negative count put before any date.
  const std::int64_t cut_off = -3'000'000'000;
  EXPECT_EQ(days_since_last_interest(100, cut_off, true), -3'000'000'100.0);
}

TEST(YearBasisTest, ActualDaysAreThoseOfThePeriodEndsYear) {
  struct Case {
    Day period_end;
    double expected;
  };
  const Case cases[] = {
      {{2021, 3, 15}, 365},  {{2021, 12, 31}, 365}, {{2024, 1, 1}, 366}, {{2024, 2, 29}, 366},
      {{2024, 12, 31}, 366}, {{2000, 6, 1}, 366},   {{2100, 6, 1}, 365}, {{1900, 2, 28}, 365},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(actual_year_basis(c.period_end.number()), c.expected) << shown(c.period_end);
  }
  EXPECT_EQ(kBasis360, 360);
}

TEST(YearBasisTest, OnlyJCountsActualDays) {
  struct Case {
    const char* base_dias;
    bool actual;
  };
  const Case cases[] = {
      {"J", true},  {"J ", true},  // trailing blanks do not count
      {"j", false}, {"", false},  {" ", false}, {" J", false}, {"X", false}, {"3", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(counts_actual_days(c.base_dias), c.actual) << "Base_Dias '" << c.base_dias << "'";
  }
}

}  // namespace
}  // namespace zarvo::deduction
