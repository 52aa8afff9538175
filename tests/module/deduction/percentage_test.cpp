// The percentage charge on the loan amount, pro rata of the period's days,
// seen through the entry posted under the percentage concept; and one run
// in which installment, interest and charge are all posted.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "records/number_rules.h"
#include "tests/support/loan_scenario.h"

namespace zarvo::testing {
namespace {

struct ChargeCase {
  const char* name;
  RecordDate from = date(2021, 6, 1), to = date(2021, 6, 30);
  double dias_periodo = 30;
  double valor = 20000;
  double minimo = 5000;
  double porcentaje = 1.5;
  double factor = 1000;
  double divisor = 30;
  const char* balance_concept = "CUO";  // nullptr: no balance stored
  double balance = 8000;
  std::optional<double> charge;
  bool fails = false;  // the run is reported as failed
};

TEST(PercentageChargeTest, WorkedExamplesAndGates) {
  const ChargeCase cases[] = {
      // 0.015 x 20000 x 30 x 1000 / (30 x 1000).
      {.name = "worked example, 30 days of June", .charge = 300},
      {.name = "31 days of July capped at 30",
       .from = date(2021, 7, 1),
       .to = date(2021, 7, 31),
       .charge = 300},
      {.name = "16 days with Dias_Periodo 15.5 count 15",
       .to = date(2021, 6, 16),
       .dias_periodo = 15.5,
       .charge = 150},
      {.name = "the fraction is kept: 0.015 x 5000.5 x 30", .valor = 5000.5, .charge = 75.0075},

      // Only the sign of the installment concept's balance counts.
      {.name = "balance 0.01 is enough", .balance = 0.01, .charge = 300},
      {.name = "balance 0", .balance = 0, .charge = std::nullopt},
      {.name = "negative balance", .balance = -8000, .charge = std::nullopt},
      {.name = "no balance stored", .balance_concept = nullptr, .charge = std::nullopt},
      {.name = "a balance of the percentage concept does not count",
       .balance_concept = "PCT",
       .charge = std::nullopt},

      // The loan must exceed the minimum.
      {.name = "Valor equal to the minimum", .valor = 5000, .charge = std::nullopt},
      {.name = "Valor below the minimum", .valor = 4000, .charge = std::nullopt},

      // No days, or a divisor that gives no finite positive quotient.
      {.name = "Dias_Periodo 0", .dias_periodo = 0, .charge = std::nullopt},
      {.name = "F_Fin before F_Ini",
       .from = date(2021, 6, 30),
       .to = date(2021, 6, 1),
       .charge = std::nullopt},
      {.name = "Divisor 0", .divisor = 0, .charge = std::nullopt},
      {.name = "negative Divisor", .divisor = -30, .charge = std::nullopt},
      {.name = "Divisor so small that the quotient overflows",
       .divisor = 5e-324,
       .charge = std::nullopt,
       .fails = true},
  };
  for (const ChargeCase& c : cases) {
    FixtureStore store;
    LoanScenario s;
    s.cpr = {c.from, c.to};
    s.tnm = TNM{c.divisor, c.factor, c.dias_periodo};
    s.msp.Valor = c.valor;
    s.msp.Porcentaje = c.porcentaje;
    s.cmp.Valor_Minimo = c.minimo;
    if (c.balance_concept != nullptr) s.balances[c.balance_concept] = c.balance;
    const LoanRunResult r = run_loan(store, s);
    const std::optional<double> got = posted(r, "PCT");
    const std::string input = std::string(c.name) + " (Valor " + render_real(c.valor) + ", minimum " +
                              render_real(c.minimo) + ", Factor " + render_real(c.factor) + ", Divisor " +
                              render_real(c.divisor) + ", Dias_Periodo " + render_real(c.dias_periodo) +
                              ", balance " + render_real(c.balance) + ")";
    ASSERT_EQ(got.has_value(), c.charge.has_value())
        << input << ": expected " << show(c.charge) << ", got " << show(got);
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *c.charge) << input;
    }
    for (const TabNEntry& e : r.entries) EXPECT_TRUE(std::isfinite(e.Valor)) << input;
    EXPECT_EQ(r.failure != "", c.fails) << input << ": " << r.failure;
  }
}

struct UnroundedCase {
  double porcentaje, valor, factor, divisor;
  double approx;  // the charge to 15 digits
};

// 15 days counted in full. The amount is compared with the double computed
// in the same order: Porcentaje / 100 x Valor x Dias x Factor, then divided
// by Divisor x 1000. For 1.1 % that order ends one bit above the others.
TEST(PercentageChargeTest, IsPostedUnroundedInTheOrderOfTheFormula) {
  const UnroundedCase cases[] = {
      {1, 1000, 1, 7, 0.0214285714285714},
      {1.1, 1000, 3, 7, 0.0707142857142857},
  };
  for (const UnroundedCase& c : cases) {
    FixtureStore store;
    LoanScenario s;
    s.cpr = {date(2021, 6, 1), date(2021, 6, 15)};
    s.tnm = TNM{c.divisor, c.factor, 30};
    s.msp.Valor = c.valor;
    s.msp.Porcentaje = c.porcentaje;
    s.cmp.Valor_Minimo = 0;
    s.balances["CUO"] = 1000;
    const LoanRunResult r = run_loan(store, s);
    const double numerator = c.porcentaje / 100 * c.valor * 15 * c.factor;
    const double expected = numerator / (c.divisor * 1000);
    const std::string input = "Porcentaje " + render_real(c.porcentaje) + ", Valor " + render_real(c.valor) +
                              ", Factor " + render_real(c.factor) + ", Divisor " + render_real(c.divisor);
    ASSERT_TRUE(posted(r, "PCT")) << input;
    EXPECT_EQ(*posted(r, "PCT"), expected)
        << input << ": expected " << render_real(expected) << ", got " << show(posted(r, "PCT"));
    EXPECT_NEAR(*posted(r, "PCT"), c.approx, 1e-15) << input;
  }
}

// Every step posts. Period 1 to 31 March 2021, payroll type of 30 days,
// balance 10000.40, rate 12 %, mode V, normal interest.
// - Installment: Cuota 1000; the ledger's 9100.40 pending exceeds
//   10000.40 - 1000, so Cuota = 10000.40 - 9100.40 = 900.
// - Interest: 30 days, balance 10000, Factor 0.12 / 360 x 30 = 0.01, 100;
//   mode V takes off (900 - 100) x 0.01 = 8: 92.
// - Charge: 0.015 x 20000 x 30 x 1000 / (30 x 1000) = 300.
TEST(WholeRunTest, InstallmentInterestAndChargeInOrderWithTheirAmounts) {
  FixtureStore store;
  LoanScenario s;
  s.interest_method = "N";
  s.msp.Cuota = 1000;
  s.msp.Tasa = 12;
  s.msp.Modalidad = "V";
  s.msp.Valor = 20000;
  s.msp.Porcentaje = 1.5;
  s.cmp.Valor_Minimo = 5000;
  s.balances["CUO"] = 10000.40;
  s.ledger.push_back({"2021-03-01", "R1", 9100.40, 0});
  const LoanRunResult r = run_loan(store, s);
  ASSERT_EQ(r.entries.size(), 3u);
  EXPECT_EQ(r.entries[0].Concepto.view(), "CUO");
  EXPECT_EQ(r.entries[0].Valor, 900);
  EXPECT_EQ(r.entries[1].Concepto.view(), "INT");
  EXPECT_EQ(r.entries[1].Valor, 92);
  EXPECT_EQ(r.entries[2].Concepto.view(), "PCT");
  EXPECT_DOUBLE_EQ(r.entries[2].Valor, 300);
}

}  // namespace
}  // namespace zarvo::testing
