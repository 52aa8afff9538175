// The due check, from tables worked out by hand: which installments go
// through it, when a payment falls due (with the end-of-February
// allowance), and when a payment not due ends the run.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "records/dates.h"
#include "rules/due_check.h"

namespace zarvo::deduction {
namespace {

struct Day {
  int year, month, day;
  DayNumber number() const { return day_number_of(month, day, year); }
};

std::string shown(Day d) { return picture_d6(d.number()); }

constexpr std::int32_t kMaxLong = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMinLong = std::numeric_limits<std::int32_t>::min();

TEST(FallsDueTest, LastPlusIntervalAgainstPeriodEndPlusTheFebruaryAllowance) {
  struct Case {
    Day last;
    std::int32_t interval;
    Day period_end;
    bool due;
  };
  const Case cases[] = {
      // End of February: 28th gives 2 days, 29th 1, in leap years too.
      {{2021, 1, 31}, 30, {2021, 2, 28}, true},  // both sides 2 March
      {{2021, 1, 31}, 31, {2021, 2, 28}, false},
      {{2021, 1, 31}, 30, {2021, 2, 27}, false},  // no allowance on the 27th
      {{2024, 1, 31}, 30, {2024, 2, 29}, true},   // both sides 1 March
      {{2024, 2, 1}, 30, {2024, 2, 29}, false},
      {{2024, 1, 31}, 30, {2024, 2, 28}, true},  // 28 February + 2 is 1 March
      {{2024, 2, 1}, 30, {2024, 2, 28}, false},
      // Other month ends, no allowance.
      {{2021, 3, 15}, 30, {2021, 3, 31}, false},  // 14 April
      {{2021, 3, 1}, 30, {2021, 3, 31}, true},    // equal counts as due
      {{2021, 3, 15}, 15, {2021, 3, 31}, true},
      {{2021, 4, 1}, 30, {2021, 4, 30}, false},  // 1 May
      // Year ends.
      {{2021, 12, 1}, 30, {2021, 12, 31}, true},
      {{2021, 12, 2}, 30, {2021, 12, 31}, false},
      {{2023, 12, 31}, 60, {2024, 2, 28}, true},  // 29 February 2024 <= 1 March
      // Zero and negative intervals.
      {{2021, 3, 31}, 0, {2021, 3, 31}, true},
      {{2021, 4, 5}, 0, {2021, 3, 31}, false},
      {{2021, 4, 30}, -30, {2021, 3, 31}, true},
      // Intervals at the ends of a long's range do not wrap around.
      {{2021, 3, 31}, kMaxLong, {2021, 3, 31}, false},
      {{2021, 3, 31}, kMinLong, {2021, 3, 31}, true},
  };
  for (const Case& c : cases) {
    const DayNumber end = c.period_end.number();
    const std::int32_t allowance = end_of_february_allowance(record_date(end));
    EXPECT_EQ(falls_due(c.last.number(), c.interval, end, allowance), c.due)
        << shown(c.last) << " + " << c.interval << " against " << shown(c.period_end) << " + " << allowance
        << ": expected " << (c.due ? "due" : "not due");
  }
}

TEST(FallsDueTest, WithoutALastDateEveryPeriodIsDue) {
  // Neither the last deduction nor the loan's start holds a date.
  for (const Day end : {Day{2021, 1, 31}, Day{2021, 2, 28}, Day{9999, 12, 31}}) {
    EXPECT_TRUE(falls_due(0, 30, end.number(), 0)) << shown(end);
  }
  EXPECT_TRUE(falls_due(0, 30, 30, 0));
  EXPECT_FALSE(falls_due(0, 30, 29, 0));
}

TEST(FallsDueTest, TheAllowanceMovesThePeriodEnd) {
  const DayNumber end = Day{2021, 3, 10}.number();
  EXPECT_FALSE(falls_due(end, 2, end, 1));
  EXPECT_TRUE(falls_due(end, 2, end, 2));
  EXPECT_TRUE(falls_due(end, kMaxLong, kMaxLong, kMaxLong));  // sums past a long, not wrapped
}

TEST(LastDayTest, NoDateCountsFromTheLoansStart) {
  EXPECT_TRUE(starts_from_loan_start(0));
  EXPECT_TRUE(starts_from_loan_start(-1));
  EXPECT_TRUE(starts_from_loan_start(kMinLong));
  EXPECT_FALSE(starts_from_loan_start(1));
  EXPECT_FALSE(starts_from_loan_start(Day{2021, 1, 31}.number()));
}

TEST(InterestPeriodTest, ZeroTakesThePeriodsDaysNegativeStays) {
  struct Case {
    std::int32_t per_i, dias, expected;
  };
  const Case cases[] = {
      {0, 28, 28}, {0, 30, 30}, {0, 0, 0}, {30, 28, 30}, {15, 30, 15}, {-5, 30, -5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(interest_period(c.per_i, c.dias), c.expected) << "Per_I " << c.per_i << ", Dias " << c.dias;
  }
}

TEST(NextDueDayTest, AddsTheIntervalWithoutWrapping) {
  struct Case {
    Day last;
    std::int32_t interval;
    Day expected;
  };
  const Case cases[] = {
      {{2021, 1, 31}, 30, {2021, 3, 2}},
      {{2023, 12, 31}, 60, {2024, 2, 29}},
      {{2021, 3, 1}, -1, {2021, 2, 28}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(next_due_day(c.last.number(), c.interval), c.expected.number())
        << shown(c.last) << " + " << c.interval << ": expected " << shown(c.expected);
  }
  EXPECT_EQ(next_due_day(kMaxLong, kMaxLong), 2 * std::int64_t{kMaxLong});
}

TEST(NeedsDueCheckTest, AnIntervalOtherThanThePeriodOrTheSetting) {
  struct Case {
    std::int32_t amortizacion;
    double dias_periodo;
    bool verifies;
    bool expected;
  };
  const Case cases[] = {
      {15, 15, false, false},  // the one case posted without a check
      {30, 30, false, false}, {0, 0, false, false},
      {30, 15, false, true},                            // a monthly loan on a fortnightly payroll
      {15, 30, false, true},  {15, 15.5, false, true},  // compared as reals, not truncated
      {15, 15, true, true},   {30, 15, true, true},
      {-15, 15, false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(needs_due_check(c.amortizacion, c.dias_periodo, c.verifies), c.expected)
        << "Amortizacion " << c.amortizacion << ", Dias_Periodo " << c.dias_periodo << ", setting "
        << c.verifies;
  }
}

TEST(VerifiesPaymentTest, SClippedInAnyCase) {
  struct Case {
    const char* setting;
    bool expected;
  };
  const Case cases[] = {
      {"S", true},  {"s", true},  {"S ", true},  {"S   ", true}, {"", false},
      {" ", false}, {"N", false}, {" S", false}, {"SI", false},  {"No", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(verifies_payment(c.setting), c.expected) << "Msp:VerificaPag '" << c.setting << "'";
  }
}

TEST(EndsAfterInstallmentTest, OnlyANotDuePaymentWithTheSettingOn) {
  EXPECT_TRUE(ends_after_installment(true, 0));
  EXPECT_FALSE(ends_after_installment(true, 1));
  EXPECT_FALSE(ends_after_installment(false, 0));  // a check by the interval alone goes on
  EXPECT_FALSE(ends_after_installment(false, 1));
}

}  // namespace
}  // namespace zarvo::deduction
