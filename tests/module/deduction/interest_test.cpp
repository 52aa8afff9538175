// Interest of the run, both methods, seen through the entry posted under
// the interest concept: the choice of method by "MSP:TpCalcInt", the normal
// method on the rounded balance for the period's days, the days method from
// the last interest day to the cut-off, and the rounding of bases and terms.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "records/number_rules.h"
#include "store/schema.h"
#include "tests/support/loan_scenario.h"

namespace zarvo::testing {
namespace {

constexpr auto kFUltInt = store::column_index(store::Table::MSP, "F_ULT_INT");
constexpr auto kPerI = store::column_index(store::Table::MSP, "PER_I");
constexpr auto kCuota = store::column_index(store::Table::MSP, "CUOTA");

// ---- choice of method ------------------------------------------------------

struct MethodCase {
  const char* setting;
  std::optional<double> interest;  // 93 normal (28 days on 10000), 90 days method
};

TEST(MethodChoiceTest, OnlyNClippedInAnyCaseSelectsTheNormalMethod) {
  const MethodCase cases[] = {
      {"N", 93},  {"n", 93}, {"N ", 93}, {"", 90}, {"D", 90}, {"Normal", 90},  // held as "Norm"
      {" N", 90},                                                              // a leading blank stays
  };
  for (const MethodCase& c : cases) {
    FixtureStore store;
    const LoanRunResult r = run_loan(store, worked_example_loan(c.setting));
    EXPECT_EQ(posted(r, "INT"), c.interest) << "MSP:TpCalcInt '" << c.setting << "': expected "
                                            << show(c.interest) << ", got " << show(posted(r, "INT"));
  }
}

TEST(MethodChoiceTest, AMissingSettingIsRegisteredAndTheNormalMethodRuns) {
  FixtureStore store;
  const LoanRunResult r = run_loan(store, worked_example_loan(std::nullopt));
  EXPECT_EQ(posted(r, "INT"), 93) << "got " << show(posted(r, "INT"));

  std::vector<store::Row> rows;
  store.connection().scan(store::Table::VSV, [&](const store::Row& row) { rows.push_back(row); });
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (store::Row{"MSP:TpCalcInt", "N", "Tipo de Calculo De Interses N-Normal , D-Dias",
                                 "Afanumerica"}));
}

// ---- normal method ---------------------------------------------------------

struct NormalCase {
  const char* name;
  RecordDate from = date(2021, 3, 1), to = date(2021, 3, 31);
  double dias_periodo = 30;
  double balance = 10000;
  double rebaja = 0;
  double tasa = 12;
  const char* base_dias = "";
  const char* modalidad = "A";
  double cuota = 1000;  // MSP.Cuota; 0 or less is derived from Valor / 12
  double valor = 1200;
  std::optional<double> interest;
};

TEST(NormalInterestTest, WorkedExamples) {
  const NormalCase cases[] = {
      // 31 March days capped at 30, 10000.40 rounds to 10000, Factor 0.12 / 360 x 30 = 0.01.
      {.name = "worked example, mode A", .balance = 10000.40, .interest = 100},
      {.name = "mode V: 100 - 900 x 0.01", .balance = 10000.40, .modalidad = "V", .interest = 91},
      // Factor 0.12 / 365 x 30: 98.63 -> 99; in mode V 99 - (901 x F = 8.89 -> 9).
      {.name = "basis J, common year", .balance = 10000.40, .base_dias = "J", .interest = 99},
      {.name = "basis J, common year, mode V",
       .balance = 10000.40,
       .base_dias = "J",
       .modalidad = "V",
       .interest = 90},
      // 10100 x 0.12 x 30: / 366 = 99.34, / 365 = 99.62, / 360 = 101.
      {.name = "basis J in leap 2024 divides by 366",
       .from = date(2024, 3, 1),
       .to = date(2024, 3, 31),
       .balance = 10100,
       .base_dias = "J",
       .interest = 99},
      {.name = "basis J in 2021 divides by 365", .balance = 10100, .base_dias = "J", .interest = 100},
      {.name = "lower-case j is the 360-day year", .balance = 10100, .base_dias = "j", .interest = 101},
      // The installment lowers Cuota to the balance of 500; 5 - (495 x 0.01 -> 5) = 0.
      {.name = "balance 500, mode A", .balance = 500, .interest = 5},
      {.name = "balance 500, mode V", .balance = 500, .modalidad = "V", .interest = std::nullopt},

      // Day count of 1 to 31 March against the period length.
      {.name = "Dias_Periodo 31 counts 31 days: 103.33", .dias_periodo = 31, .interest = 103},
      {.name = "Dias_Periodo 45 adds no days", .dias_periodo = 45, .interest = 103},
      {.name = "Dias_Periodo 30 caps at 30", .dias_periodo = 30, .interest = 100},
      {.name = "Dias_Periodo 30.9 counts 30", .dias_periodo = 30.9, .interest = 100},

      // Nothing to charge.
      {.name = "rate 0, mode A", .tasa = 0, .interest = std::nullopt},
      {.name = "rate 0, mode V", .tasa = 0, .modalidad = "V", .interest = std::nullopt},
      {.name = "balance 0", .balance = 0, .interest = std::nullopt},
      {.name = "negative balance, mode V", .balance = -500, .modalidad = "V", .interest = std::nullopt},
      {.name = "balance below the rebate", .balance = 400, .rebaja = 500, .interest = std::nullopt},

      // Factor 24 / 360 x 30 = 2: (100.4 - 0.9) = 99.5 -> 100 gives 200; rounding
      // first (100 - 0.9) would give 198, not rounding at all 199.
      {.name = "rebate taken off before rounding",
       .balance = 100.4,
       .rebaja = 0.9,
       .tasa = 2400,
       .interest = 200},

      // Mode V with no positive Cuota skips the reduction: running it would add
      // round(-100 x 0.01) = 1 or round(-200 x 0.01) = 2.
      {.name = "mode V, Cuota derived as 0", .modalidad = "V", .cuota = 0, .valor = 0, .interest = 100},
      {.name = "mode V, Cuota derived as -100",
       .modalidad = "V",
       .cuota = 0,
       .valor = -1200,
       .interest = 100},

      // Negative rate: interest -5 becomes 0, Cuota 1000 is lowered to 500 + 0,
      // and mode V takes off round(500 x -0.01) = -5. From the unlowered
      // Cuota it would be 10.
      {.name = "mode V reduces on Cuota lowered to balance + interest",
       .balance = 1000,
       .rebaja = 500,
       .tasa = -12,
       .modalidad = "V",
       .interest = 5},
      {.name = "same loan in mode A", .balance = 1000, .rebaja = 500, .tasa = -12, .interest = std::nullopt},
  };
  for (const NormalCase& c : cases) {
    FixtureStore store;
    LoanScenario s;
    s.interest_method = "N";
    s.cpr = {c.from, c.to};
    s.tnm.Dias_Periodo = c.dias_periodo;
    s.balances["CUO"] = c.balance;
    s.cmp.Rebaja_Saldo = c.rebaja;
    s.msp.Tasa = c.tasa;
    s.msp.Base_Dias = c.base_dias;
    s.msp.Modalidad = c.modalidad;
    s.msp.Cuota = c.cuota;
    s.msp.Valor = c.valor;
    const LoanRunResult r = run_loan(store, s);
    EXPECT_EQ(posted(r, "INT"), c.interest)
        << c.name << " (balance " << c.balance << ", rebate " << c.rebaja << ", rate " << c.tasa
        << ", basis '" << c.base_dias << "', mode " << c.modalidad << ", Cuota " << c.cuota
        << ", Dias_Periodo " << c.dias_periodo << "): expected " << show(c.interest) << ", got "
        << show(posted(r, "INT"));
  }
}

TEST(NormalInterestTest, NeitherReadsNorFillsTheInterestDates) {
  FixtureStore store;
  LoanScenario s = worked_example_loan("N");
  s.msp.F_Ult_Int = {};
  s.msp.Per_I = 0;
  const LoanRunResult r = run_loan(store, s);
  EXPECT_EQ(posted(r, "INT"), 93);
  EXPECT_TRUE(r.msp.F_Ult_Int.empty());
  EXPECT_EQ(r.msp.Per_I, 0);
}

// ---- days method -----------------------------------------------------------

struct DaysCase {
  const char* name;
  RecordDate ult_int = date(2021, 1, 31);
  std::int32_t per_i = 30;
  RecordDate from = date(2021, 2, 1), to = date(2021, 2, 28);
  double dias_periodo = 30;
  double balance = 10000;
  double rebaja = 0;
  double tasa = 12;
  const char* base_dias = "";
  const char* modalidad = "A";
  double cuota = 1000;
  std::optional<double> interest;
};

LoanScenario days_loan(const DaysCase& c) {
  LoanScenario s = worked_example_loan("D");
  s.msp.F_Ult_Int = c.ult_int;
  s.msp.Per_I = c.per_i;
  s.cpr = {c.from, c.to};
  s.tnm.Dias_Periodo = c.dias_periodo;
  s.balances["CUO"] = c.balance;
  s.cmp.Rebaja_Saldo = c.rebaja;
  s.msp.Tasa = c.tasa;
  s.msp.Base_Dias = c.base_dias;
  s.msp.Modalidad = c.modalidad;
  s.msp.Cuota = c.cuota;
  return s;
}

TEST(DaysInterestTest, WorkedExamples) {
  const DaysCase cases[] = {
      // 31 Jan + 30 and 28 Feb + 2 both fall on 2 March: due. Cut-off 28 Feb;
      // 30/360 counts 27 days (Factor 0.009), actual days 28 (/ 365: 92.05).
      {.name = "worked example, 30/360", .interest = 90},
      {.name = "worked example, basis J", .base_dias = "J", .interest = 92},
      // Mode V takes the whole Cuota off first: 9000 x 0.009; 9000 x 28 / 365 x 0.12 = 82.85.
      {.name = "mode V, 30/360", .modalidad = "V", .interest = 81},
      {.name = "mode V, basis J", .base_dias = "J", .modalidad = "V", .interest = 83},

      // Due test with the end-of-February allowance.
      {.name = "last interest 15 Feb: 17 Mar is after 2 Mar",
       .ult_int = date(2021, 2, 15),
       .interest = std::nullopt},
      {.name = "one day late: 1 Feb + 30 = 3 Mar", .ult_int = date(2021, 2, 1), .interest = std::nullopt},
      {.name = "period ending 27 Feb has no allowance", .to = date(2021, 2, 27), .interest = std::nullopt},
      // 29 Feb 2024 + 1 = 1 Mar = 31 Jan + 30; 30/360 counts 30 - 2 = 28 days: 93.33.
      {.name = "29 Feb 2024 allows one day",
       .ult_int = date(2024, 1, 31),
       .from = date(2024, 2, 1),
       .to = date(2024, 2, 29),
       .interest = 93},
      {.name = "29 Feb 2024, a day later is not due",
       .ult_int = date(2024, 2, 1),
       .from = date(2024, 2, 1),
       .to = date(2024, 2, 29),
       .interest = std::nullopt},
      {.name = "28 Feb 2024 allows two days",
       .ult_int = date(2024, 1, 31),
       .from = date(2024, 2, 1),
       .to = date(2024, 2, 28),
       .interest = 90},
      {.name = "negative Per_I is always due", .per_i = -5, .interest = 90},

      // 1 to 31 March capped at 30 days cuts off on 30 March: from 28 Feb that
      // is 32 days in 30/360 (106.67) and 30 actual days (98.63); a cut-off on
      // 31 March would give 110 and 101.92.
      {.name = "capped period cuts off on 30 March, 30/360",
       .ult_int = date(2021, 2, 28),
       .from = date(2021, 3, 1),
       .to = date(2021, 3, 31),
       .interest = 107},
      {.name = "capped period cuts off on 30 March, basis J",
       .ult_int = date(2021, 2, 28),
       .from = date(2021, 3, 1),
       .to = date(2021, 3, 31),
       .base_dias = "J",
       .interest = 99},
      {.name = "Dias_Periodo 31 cuts off on 31 March, basis J",
       .ult_int = date(2021, 2, 28),
       .from = date(2021, 3, 1),
       .to = date(2021, 3, 31),
       .dias_periodo = 31,
       .base_dias = "J",
       .interest = 102},

      // Factor 24 / 360 x 27 = 1.8: 99.5 -> 100 gives 180; rounding first 178, not at all 179.
      {.name = "rebate taken off before rounding",
       .balance = 100.4,
       .rebaja = 0.9,
       .tasa = 2400,
       .interest = 180},
      {.name = "rate 0", .tasa = 0, .interest = std::nullopt},
      {.name = "balance 0", .balance = 0, .interest = std::nullopt},
      {.name = "mode V, Cuota equal to the balance",
       .modalidad = "V",
       .cuota = 10000,
       .interest = std::nullopt},
      {.name = "mode V, Cuota above the rebated balance",
       .rebaja = 500,
       .modalidad = "V",
       .cuota = 10000,
       .interest = std::nullopt},
  };
  for (const DaysCase& c : cases) {
    FixtureStore store;
    const LoanRunResult r = run_loan(store, days_loan(c));
    EXPECT_EQ(posted(r, "INT"), c.interest)
        << c.name << " (Per_I " << c.per_i << ", balance " << c.balance << ", rebate " << c.rebaja
        << ", rate " << c.tasa << ", basis '" << c.base_dias << "', mode " << c.modalidad << ", Cuota "
        << c.cuota << ", Dias_Periodo " << c.dias_periodo << "): expected " << show(c.interest) << ", got "
        << show(posted(r, "INT"));
  }
}

// Mode V with pending ledger amounts: balance 1000, installment 300, and
// the pending rows cap Cuota at 1000 - pending. The worked example's Factor
// is 0.009 (27 days in 30/360 at 12 %). Only a positive Cuota comes off the
// balance; a negative one must not raise the interest base above it.
TEST(DaysInterestTest, ModeVTakesOffOnlyAPositiveInstallment) {
  struct Case {
    const char* name;
    const char* modalidad;
    double pending;
    std::optional<double> installment;
    std::optional<double> interest;
  };
  const Case cases[] = {
      {"pending 5000 caps Cuota at -4000: interest on 1000", "V", 5000, std::nullopt, 9},
      {"pending 1000 caps Cuota at 0: interest on 1000", "V", 1000, std::nullopt, 9},
      {"pending 800 caps Cuota at 200: interest on 800 (7.2)", "V", 800, 200, 7},
      {"mode A with pending 5000: interest on 1000", "A", 5000, std::nullopt, 9},
  };
  for (const Case& c : cases) {
    FixtureStore store;
    LoanScenario s = worked_example_loan("D");
    s.balances["CUO"] = 1000;
    s.msp.Cuota = 300;
    s.msp.Modalidad = c.modalidad;
    s.ledger = {{"2021-01-15", "NOM-01", c.pending, 0}};
    const LoanRunResult r = run_loan(store, s);
    EXPECT_EQ(posted(r, "CUO"), c.installment)
        << c.name << ": installment expected " << show(c.installment) << ", got " << show(posted(r, "CUO"));
    EXPECT_EQ(posted(r, "INT"), c.interest)
        << c.name << ": interest expected " << show(c.interest) << ", got " << show(posted(r, "INT"));
  }
}

struct CountCase {
  const char* name;
  RecordDate ult_int;
  RecordDate cut_off;  // the period runs from the 1st of its month to here
  std::int32_t days_30_360;
  std::int32_t actual_days;
  double year_days;  // days of the cut-off's year
};

// Balance 36000 at 100 % on a 360-day year charges 100 a day; for basis J a
// balance of 100 x the days of the cut-off's year does the same, so the
// posted amount reads as 100 x the day count.
TEST(DaysInterestTest, DayCountFromLastInterestToCutOff) {
  const CountCase cases[] = {
      {"31 Dec 2020 to 31 Jan 2021", date(2020, 12, 31), date(2021, 1, 31), 30, 31, 365},
      {"30 Jan to 28 Feb 2021", date(2021, 1, 30), date(2021, 2, 28), 28, 29, 365},
      {"31 Jan to 1 Mar 2021", date(2021, 1, 31), date(2021, 3, 1), 30, 29, 365},
      {"31 Jan to 28 Feb 2021", date(2021, 1, 31), date(2021, 2, 28), 27, 28, 365},
      // Basis J takes the year of the cut-off, not of the last interest day.
      {"15 Dec 2023 into leap January 2024", date(2023, 12, 15), date(2024, 1, 31), 46, 47, 366},
      {"15 Dec 2024 (leap) into January 2025", date(2024, 12, 15), date(2025, 1, 31), 46, 47, 365},
      {"29 Feb 2024 to 31 Mar 2024", date(2024, 2, 29), date(2024, 3, 31), 32, 31, 366},
  };
  for (const CountCase& c : cases) {
    for (const bool basis_j : {false, true}) {
      DaysCase d{.name = c.name, .interest = std::nullopt};
      d.ult_int = c.ult_int;
      d.per_i = 1;
      d.from = RecordDate::of(1, c.cut_off.month, c.cut_off.year());
      d.to = c.cut_off;
      d.dias_periodo = 31;
      d.tasa = 100;
      d.balance = basis_j ? 100 * c.year_days : 36000;
      d.base_dias = basis_j ? "J" : "";
      const double days = basis_j ? c.actual_days : c.days_30_360;
      FixtureStore store;
      const LoanRunResult r = run_loan(store, days_loan(d));
      EXPECT_EQ(posted(r, "INT"), 100 * days)
          << c.name << (basis_j ? ", basis J" : ", 30/360") << ": expected " << days << " days ("
          << 100 * days << "), got " << show(posted(r, "INT"));
    }
  }
}

TEST(DaysInterestTest, EmptyLastInterestDayIsFilledFromTheStartInTheBufferOnly) {
  FixtureStore store;
  LoanScenario s = worked_example_loan("D");
  s.msp.F_Ult_Int = {};
  s.msp.F_Inicio = date(2021, 1, 31);
  s.msp.Cuota = 0;  // derived as 12000 / 12 = 1000 and the record rewritten
  s.msp.Valor = 12000;
  const LoanRunResult r = run_loan(store, s);
  EXPECT_EQ(posted(r, "INT"), 90) << "got " << show(posted(r, "INT"));
  EXPECT_EQ(r.msp.F_Ult_Int, date(2021, 1, 31));
  ASSERT_TRUE(r.stored_msp);
  EXPECT_EQ(std::get<double>(r.stored_msp->at(kCuota)), 1000);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(r.stored_msp->at(kFUltInt)));
}

struct PerICase {
  const char* name;
  std::int32_t per_i;
  RecordDate ult_int, from, to;
  std::int32_t buffer_per_i;
};

TEST(DaysInterestTest, ZeroInterestPeriodBecomesThePeriodDayCount) {
  const PerICase cases[] = {
      {"0 in a 28-day February", 0, date(2021, 1, 31), date(2021, 2, 1), date(2021, 2, 28), 28},
      {"0 in 31 March days capped at 30", 0, date(2021, 2, 28), date(2021, 3, 1), date(2021, 3, 31), 30},
      {"negative stays", -5, date(2021, 1, 31), date(2021, 2, 1), date(2021, 2, 28), -5},
      {"positive stays", 45, date(2021, 1, 31), date(2021, 2, 1), date(2021, 2, 28), 45},
  };
  for (const PerICase& c : cases) {
    FixtureStore store;
    LoanScenario s = worked_example_loan("D");
    s.msp.Per_I = c.per_i;
    s.msp.F_Ult_Int = c.ult_int;
    s.cpr = {c.from, c.to};
    const LoanRunResult r = run_loan(store, s);
    EXPECT_EQ(r.msp.Per_I, c.buffer_per_i) << c.name;
    ASSERT_TRUE(r.stored_msp);
    EXPECT_EQ(std::get<std::int64_t>(r.stored_msp->at(kPerI)), c.per_i) << c.name;
  }
}

// ---- rounding of bases and terms in a run ----------------------------------

struct RoundingCase {
  const char* name;
  const char* method;
  double balance;
  double tasa;
  const char* modalidad;
  double cuota;
  double interest;
};

// Halves go away from zero, judged on the printed value of the product.
TEST(InterestRoundingTest, HalvesRoundUpInBalanceTermAndReduction) {
  const RoundingCase cases[] = {
      // Normal method, March capped at 30 days: Factor 0.01 at 12 %, 2 at 2400 %.
      {"interest 2.5", "N", 250, 12, "A", 1000, 3},
      {"interest 10.5", "N", 1050, 12, "A", 1000, 11},
      {"balance 100.5 rounds to 101, x 2", "N", 100.5, 2400, "A", 1000, 202},
      {"mode V reduction 1050 x 0.01 = 10.5", "N", 10000, 12, "V", 1150, 89},
      // Days method, 27 days in 30/360: Factor 0.009; 1500 x 0.009 is
      // 13.499999999999998 in binary and prints as 13.5.
      {"interest 4.5", "D", 500, 12, "A", 1000, 5},
      {"product just below 13.5 in binary", "D", 1500, 12, "A", 1000, 14},
  };
  for (const RoundingCase& c : cases) {
    FixtureStore store;
    LoanScenario s = worked_example_loan(c.method);
    if (std::string_view(c.method) == "N") s.cpr = {date(2021, 3, 1), date(2021, 3, 31)};
    s.balances["CUO"] = c.balance;
    s.msp.Tasa = c.tasa;
    s.msp.Modalidad = c.modalidad;
    s.msp.Cuota = c.cuota;
    const LoanRunResult r = run_loan(store, s);
    EXPECT_EQ(posted(r, "INT"), c.interest)
        << c.name << ": expected " << c.interest << ", got " << show(posted(r, "INT"));
  }
}

}  // namespace
}  // namespace zarvo::testing
