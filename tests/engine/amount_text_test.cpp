// Amounts in the table view: two decimals, thousands grouped by commas.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "output/amount_text.h"

namespace zarvo::payroll {
namespace {

TEST(AmountText, TwoDecimalsAndThousandsSeparators) {
  struct Case {
    double amount;
    const char* expected;
  };
  const Case cases[] = {
      // grouping
      {0, "0.00"},
      {999.999, "1,000.00"},
      {1000, "1,000.00"},
      {1234567.5, "1,234,567.50"},
      {123456, "123,456.00"},
      {-1234.5, "-1,234.50"},
      {-999, "-999.00"},
      // rounding to cents, no negative zero
      {0.156, "0.16"},
      {0.004, "0.00"},
      {-0.004, "0.00"},
      {7500.125, "7,500.13"},  // a half, away from zero
      {-2.345, "-2.35"},
      {1.005, "1.01"},  // prints as 1.005, though its binary value lies just below
      // beyond what a payroll holds, still grouped
      {1e15, "1,000,000,000,000,000.00"},
  };
  for (const Case& c : cases) EXPECT_EQ(amount_for_people(c.amount), c.expected) << "amount " << c.amount;
  EXPECT_EQ(amount_for_people(std::numeric_limits<double>::infinity()), "inf");
}

}  // namespace
}  // namespace zarvo::payroll
