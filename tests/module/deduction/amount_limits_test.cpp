// Amounts the run works with are held to the limits of a stored real
// (finite, magnitude below 1e15): a derived installment beyond them is not
// stored, a balance beyond them is not used, and an amount beyond them is
// not posted. Each time the run is reported as failed, saying what and
// where; an amount within the limits goes through as before.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "records/number_rules.h"
#include "store/schema.h"
#include "tests/support/loan_scenario.h"

namespace zarvo::testing {
namespace {

constexpr auto kCuota = store::column_index(store::Table::MSP, "CUOTA");
constexpr double kInf = std::numeric_limits<double>::infinity();

struct LimitCase {
  const char* name;
  std::function<void(LoanScenario&)> setup;
  std::vector<std::string> failure_has;  // empty: the run must not fail
  const char* refused_concept;           // no entry under it; nullptr: none refused
};

// Normal interest on a 30-day March; percentage 1.5 % of 20000 above a
// minimum of 5000; installment 100 within a balance of 10000.
LoanScenario loan_of_every_step() {
  LoanScenario s;
  s.interest_method = "N";
  s.cpr = {date(2021, 3, 1), date(2021, 3, 30)};
  s.msp.Modalidad = "A";
  s.msp.Tasa = 12;
  s.msp.Valor = 20000;
  s.msp.Porcentaje = 1.5;
  s.cmp.Valor_Minimo = 5000;
  s.balances["CUO"] = 10000;
  return s;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += "'" + p + "' ";
  return out;
}

TEST(AmountLimitsTest, ValuesBeyondTheRealLimitsFailTheRunAndAreNeitherStoredNorPosted) {
  const LimitCase cases[] = {
      // Within the limits everything posts as usual.
      {"every amount fits", [](LoanScenario&) {}, {}, nullptr},
      {"balance just below 1e15",
       [](LoanScenario& s) { s.balances["CUO"] = 999999999999999.875; },
       {},
       nullptr},

      // A derived installment: 1,000,000 / ((1 - 0) / 2147483647) is about 2.1e15.
      {"derived installment beyond 1e15",
       [](LoanScenario& s) {
         s.msp.Cuota = 0;
         s.msp.Valor = 1e6;
         s.msp.Plazo = 1;
         s.msp.Amortizacion = 2147483647;
       },
       {"rewrite of MSP refused", "field MSP.CUOTA", "out of range", "nothing stored"},
       nullptr},

      // The balance of the installment concept, as every step reads it.
      {"balance 1e300",
       [](LoanScenario& s) { s.balances["CUO"] = 1e300; },
       {"field SALDO.SALDO value 1" + std::string(300, '0') + ":", "out of range", "concept CUO"},
       "INT"},
      {"balance -1e300",
       [](LoanScenario& s) { s.balances["CUO"] = -1e300; },
       {"field SALDO.SALDO value -1" + std::string(300, '0') + ":", "out of range"},
       "INT"},
      {"balance exactly 1e15",
       [](LoanScenario& s) { s.balances["CUO"] = 1e15; },
       {"field SALDO.SALDO value 1000000000000000:"},
       "INT"},
      {"infinite balance",
       [](LoanScenario& s) { s.balances["CUO"] = kInf; },
       {"field SALDO.SALDO value inf"},
       "INT"},

      // Inputs within their limits that multiply beyond them.
      {"Divisor 1e-300 makes the percentage charge about 9e303",
       [](LoanScenario& s) { s.tnm.Divisor = 1e-300; },
       {"amount for concept PCT is ", "in the percentage charge step", "does not fit a stored real"},
       "PCT"},
      {"Divisor 5e-324 makes the percentage charge infinite",
       [](LoanScenario& s) { s.tnm.Divisor = 5e-324; },
       {"amount for concept PCT is inf in the percentage charge step"},
       "PCT"},
      {"Factor 1e14 at 100 % of 1e6",
       [](LoanScenario& s) {
         s.tnm.Factor = 1e14;
         s.msp.Porcentaje = 100;
         s.msp.Valor = 1e6;
       },
       {"amount for concept PCT is ", "in the percentage charge step"},
       "PCT"},
      {"Tasa near 1e15, normal method",
       [](LoanScenario& s) { s.msp.Tasa = 9.99e14; },
       {"amount for concept INT is ", "in the interest step"},
       "INT"},
      {"Tasa near 1e15, days method",
       [](LoanScenario& s) {
         s.interest_method = std::string("D");
         s.msp.F_Ult_Int = date(2021, 2, 1);
         s.msp.Per_I = 30;
         s.msp.Tasa = 9.99e14;
       },
       {"amount for concept INT is ", "in the interest step"},
       "INT"},
  };
  for (const LimitCase& c : cases) {
    FixtureStore store;
    LoanScenario s = loan_of_every_step();
    c.setup(s);
    const LoanRunResult r = run_loan(store, s);
    SCOPED_TRACE(std::string(c.name) + ": failure '" + r.failure + "', entries " + describe(r.entries));
    if (c.failure_has.empty()) {
      EXPECT_EQ(r.failure, "");
      EXPECT_TRUE(posted(r, "CUO") && posted(r, "INT") && posted(r, "PCT"));
    } else {
      for (const std::string& part : c.failure_has) {
        EXPECT_NE(r.failure.find(part), std::string::npos) << "expected " << joined(c.failure_has);
      }
    }
    if (c.refused_concept != nullptr) {
      EXPECT_FALSE(posted(r, c.refused_concept));
    }
    for (const TabNEntry& e : r.entries) EXPECT_TRUE(fits_stored_real(e.Valor)) << e.Valor;
    // The stored CUOTA is whatever fits: the derived one only when it does.
    ASSERT_TRUE(r.stored_msp);
    EXPECT_TRUE(fits_stored_real(std::get<double>(r.stored_msp->at(kCuota))));
    EXPECT_EQ(std::get<double>(r.stored_msp->at(kCuota)), s.msp.Cuota);
  }
}

// A balance is reported once however many steps read it.
TEST(AmountLimitsTest, ABalanceBeyondTheLimitsIsReportedOnce) {
  FixtureStore store;
  LoanScenario s = loan_of_every_step();
  s.balances["CUO"] = 1e300;
  const LoanRunResult r = run_loan(store, s);
  const std::string field = "field SALDO.SALDO";
  const auto first = r.failure.find(field);
  ASSERT_NE(first, std::string::npos) << r.failure;
  EXPECT_EQ(r.failure.find(field, first + 1), std::string::npos) << r.failure;
}

}  // namespace
}  // namespace zarvo::testing
