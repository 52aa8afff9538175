// The interest's shared rules, from worked examples: which loans are
// charged, the method the setting chooses, the factor and mode "V".
#include <gtest/gtest.h>

#include "rules/interest.h"

namespace zarvo::deduction {
namespace {

TEST(InterestRulesTest, ChargedWithAConceptInModeAOrV) {
  struct Case {
    const char* cpt_interes;
    const char* modalidad;
    bool charged;
  };
  const Case cases[] = {
      {"INT", "A", true},  {"INT", "V", true},   {"INT", "a", false},
      {"INT", "v", false},  // flags compare as stored
      {"INT", "J", false}, {"INT", "", false},   {"INT", " ", false},
      {"", "A", false},    {"    ", "V", false},  // no interest concept
  };
  for (const Case& c : cases) {
    EXPECT_EQ(charges_interest(c.cpt_interes, c.modalidad), c.charged)
        << "Cpt_Interes '" << c.cpt_interes << "', Modalidad '" << c.modalidad << "'";
  }
}

TEST(InterestRulesTest, NChoosesTheNormalMethodAnythingElseTheDaysMethod) {
  struct Case {
    const char* setting;
    bool normal;
  };
  const Case cases[] = {
      {"N", true},  {"n", true},  {"N ", true},    {"", false},
      {" ", false}, {"D", false}, {"Norm", false}, {" N", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(uses_normal_method(c.setting), c.normal) << "MSP:TpCalcInt '" << c.setting << "'";
  }
}

TEST(InterestRulesTest, FactorIsRateOverTheYearTimesTheDays) {
  struct Case {
    double tasa, base_anual, dias_int, expected;
  };
  const Case cases[] = {
      {12, 360, 30, 0.01},
      {12, 360, 27, 0.009},            // the days method's 30/360 count
      {12, 365, 30, 0.12 / 365 * 30},  // about 0.0098630
      {12, 366, 31, 0.12 / 366 * 31},
      {0, 360, 30, 0},
      {12, 360, 0, 0},
      {12, 360, -16, -0.12 / 360 * 16},  // a cut-off before the last interest day
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(interest_factor(c.tasa, c.base_anual, c.dias_int), c.expected)
        << "Tasa " << c.tasa << ", BaseAnual " << c.base_anual << ", DiasInt " << c.dias_int;
  }
}

TEST(InterestRulesTest, ModeVNetsOnlyAPositiveInstallment) {
  struct Case {
    const char* modalidad;
    double cuota;
    bool nets;
  };
  const Case cases[] = {
      {"V", 1000, true},  {"V", 0.01, true},  {"V", 0, false},   {"V", -200, false},
      {"A", 1000, false}, {"v", 1000, false}, {"", 1000, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nets_installment(c.modalidad, c.cuota), c.nets)
        << "Modalidad '" << c.modalidad << "', Cuota " << c.cuota;
  }
}

TEST(InterestRulesTest, ModeVReductionIsTheRoundedInterestOnCuotaLessInterest) {
  struct Case {
    double cuota, interes, factor, expected;
  };
  const Case cases[] = {
      {1000, 100, 0.01, 9},            // 900 x 0.01
      {1000, 99, 0.12 / 365 * 30, 9},  // 8.89 rounds up
      {505, 5, 0.01, 5},               // the whole interest: nothing left
      {350, 100, 0.01, 3},             // 2.5: halves away from zero
      {50, 100, 0.01, -1},             // -0.5: away from zero too
      {1000, 100, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mode_v_reduction(c.cuota, c.interes, c.factor), c.expected)
        << "Cuota " << c.cuota << ", Interes " << c.interes << ", Factor " << c.factor;
  }
}

}  // namespace
}  // namespace zarvo::deduction
