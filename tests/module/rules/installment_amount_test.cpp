// The derived installment amount, from worked examples: which loans get
// one, the number of installments (with Plazo_Rebaja, a zero interval and
// a quotient of 0), and the amount.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "rules/installment_amount.h"

namespace zarvo::deduction {
namespace {

TEST(DerivedInstallmentTest, OnlyALoanWithoutAPositiveInstallment) {
  EXPECT_TRUE(needs_derived_installment(0));
  EXPECT_TRUE(needs_derived_installment(-0.0));
  EXPECT_TRUE(needs_derived_installment(-100));
  EXPECT_TRUE(needs_derived_installment(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_FALSE(needs_derived_installment(0.01));
  EXPECT_FALSE(needs_derived_installment(2500));
}

TEST(DerivedInstallmentTest, InstallmentsAreTheTermLessTheReductionOverTheInterval) {
  struct Case {
    std::int32_t plazo, plazo_rebaja, amortizacion;
    double expected;
  };
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  const Case cases[] = {
      {12, 0, 1, 12},
      {360, 0, 30, 12},
      {360, 60, 30, 10},         // the reduction comes off the term first
      {365, 0, 30, 365.0 / 30},  // not truncated: 12.1666...
      {360, 0, 15, 24},
      {360, 0, 0, 1},                // a zero interval: one installment
      {60, 60, 30, 1},               // nothing left of the term: one
      {10, 0, 30, 1.0 / 3},          // fewer days than one interval: a fraction
      {30, 60, 30, -1},              // a reduction beyond the term
      {kMax, -kMax, 1, 2.0 * kMax},  // taken wide, no wrap
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(installment_count(c.plazo, c.plazo_rebaja, c.amortizacion), c.expected)
        << "(Plazo " << c.plazo << " - Plazo_Rebaja " << c.plazo_rebaja << ") / Amortizacion "
        << c.amortizacion;
  }
}

TEST(DerivedInstallmentTest, TheAmountIsTheLoanOverTheInstallments) {
  EXPECT_EQ(derived_installment(30000, 12), 2500);
  EXPECT_EQ(derived_installment(30000, 1), 30000);
  EXPECT_DOUBLE_EQ(derived_installment(1000, 3), 1000.0 / 3);  // not rounded
  EXPECT_EQ(derived_installment(30000, -1), -30000);
}

}  // namespace
}  // namespace zarvo::deduction
