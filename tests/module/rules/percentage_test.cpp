// The percentage charge's quotient, from worked examples: the charge pro
// rata of the days, unrounded, zero and negative day counts, a zero (or
// NULL) divisor, and a divisor so small that the quotient overflows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "records/number_rules.h"
#include "rules/percentage.h"

namespace zarvo::deduction {
namespace {

struct Case {
  const char* name;
  double porcentaje, valor;
  std::int32_t dias;
  double factor, divisor;
  double expected;
};

std::string shown(const Case& c) {
  return std::string(c.name) + ": Porcentaje " + render_real(c.porcentaje) + ", Valor " +
         render_real(c.valor) + ", Dias " + std::to_string(c.dias) + ", Factor " + render_real(c.factor) +
         ", Divisor " + render_real(c.divisor);
}

TEST(PercentageChargeRuleTest, WorkedExamples) {
  const Case cases[] = {
      // 0.015 x 20000 x 30 x 1000 / 30000.
      {"a month of 30 days", 1.5, 20000, 30, 1000, 30, 300},
      {"a fortnight", 1.5, 20000, 15, 1000, 30, 150},
      {"one day", 1.5, 20000, 1, 1000, 30, 10},
      {"not rounded", 1, 1000, 15, 1, 7, 150.0 / 7000},  // 0.0214285714...
      {"a factor that halves", 2, 1000, 30, 0.5, 1, 0.3},
      // No days, or fewer than none: 0 or negative, which posts nothing.
      {"no days", 1.5, 20000, 0, 1000, 30, 0},
      {"last day before the first", 1.5, 20000, -4, 1000, 30, -40},
      {"no percentage", 0, 20000, 30, 1000, 30, 0},
      {"no factor", 1.5, 20000, 30, 0, 30, 0},
      {"negative divisor", 1.5, 20000, 30, 1000, -30, -300},
      // A zero divisor, as a NULL one reads, gives no charge rather than an infinity or a NaN.
      {"zero divisor", 1.5, 20000, 30, 1000, 0, 0},
      {"negative zero divisor", 1.5, 20000, 30, 1000, -0.0, 0},
      {"zero divisor, zero numerator", 0, 20000, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const double got = percentage_charge(c.porcentaje, c.valor, c.dias, c.factor, c.divisor);
    EXPECT_DOUBLE_EQ(got, c.expected)
        << shown(c) << ": expected " << render_real(c.expected) << ", got " << render_real(got);
    EXPECT_FALSE(std::isnan(got)) << shown(c);
  }
}

TEST(PercentageChargeRuleTest, TheFormulasOrderIsKept) {
  // For 1.1 % the order of the formula ends one bit above the others.
  const double got = percentage_charge(1.1, 1000, 15, 3, 7);
  const double in_order = 1.1 / 100 * 1000 * 15 * 3 / (7 * 1000.0);
  const double percent_last = 1000.0 * 15 * 3 * 1.1 / 100 / (7 * 1000.0);
  EXPECT_EQ(got, in_order) << render_real(got);
  EXPECT_NE(got, percent_last) << render_real(got);
  EXPECT_NEAR(got, 0.0707142857142857, 1e-15);
}

TEST(PercentageChargeRuleTest, ADivisorSoSmallThatTheQuotientOverflows) {
  // Beyond any stored real: posting refuses it, the loan fails.
  const double huge = percentage_charge(1.5, 20000, 30, 1000, 1e-300);
  EXPECT_FALSE(fits_stored_real(huge)) << render_real(huge);
  EXPECT_GT(huge, 1e15);
  // Past every double: an infinity, which posting refuses the same way.
  const double overflow = percentage_charge(1.5, 20000, 30, 1000, 5e-324);
  EXPECT_TRUE(std::isinf(overflow)) << render_real(overflow);
  EXPECT_FALSE(fits_stored_real(overflow));
}

TEST(PercentageChargeRuleTest, OnlyWithAConceptAndAPositivePercentage) {
  struct Gate {
    const char* cpt_porcentaje;
    double porcentaje;
    bool charged;
  };
  const Gate cases[] = {
      {"PCT", 1.5, true},   {"PCT", 0.001, true}, {"PCT ", 1.5, true},  {"PCT", 0, false},
      {"PCT", -1.5, false}, {"", 1.5, false},     {"    ", 1.5, false},
  };
  for (const Gate& c : cases) {
    EXPECT_EQ(charges_percentage(c.cpt_porcentaje, c.porcentaje), c.charged)
        << "Cpt_Porcentaje '" << c.cpt_porcentaje << "', Porcentaje " << c.porcentaje;
  }
}

}  // namespace
}  // namespace zarvo::deduction
