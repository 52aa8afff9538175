// The runner on stores whose period, payroll type or loans cannot be used
// as they stand: a period or payroll type the run cannot do without stops
// it before any loan, naming it and what is wrong; a loan without an
// employee is not run, and one whose balance, derived installment or amount
// does not fit a stored real fails, with none of its entries written and
// nothing of it stored. Every other loan runs. On every store backend.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "datalib/record_codec.h"
#include "store/schema.h"
#include "tests/support/fixture_store.h"
#include "tests/support/store_rows.h"
#include "tests/support/loan_scenario.h"
#include "tests/support/process.h"

namespace zarvo::testing {
namespace {

constexpr auto kEmpleado = store::column_index(Table::MSP, "EMPLEADO");
constexpr auto kCuota = store::column_index(Table::MSP, "CUOTA");

MSP loan(std::string_view key) { return LoanScenario::undue_msp(key); }

// A small store: one loan type, usable and unusable periods and payroll
// types, and one loan for each way a loan can be unusable.
StoreRows small_store() {
  StoreRows rows = fortnight_march();
  rows.add(Table::CPR, {{"NODATES", Value{}, Value{}},
                        {"NOEND", "2021-03-01", Value{}},
                        {"BACKWARDS", "2021-03-31", "2021-03-01"}});
  rows.add(Table::TNM, {{"NULLS", Value{}, Value{}, Value{}}, {"NEGATIVE", -15.0, 1000.0, 30.0}});
  rows.add(Table::VSV, {{"MSP:TpCalcInt", "N", "", ""}});

  rows += loan_with_balance(loan("A-GOOD"), 5000.0);
  for (const auto& [key, empleado] : {std::pair{"B-NULL-EMP", Value{}}, std::pair{"C-EMPTY-EMP", Value{""}},
                                      std::pair{"D-BLANK-EMP", Value{"   "}}}) {
    Row row = datalib::msp_row(loan(key), "T");
    row.at(kEmpleado) = empleado;
    rows.add(Table::MSP, {row});
  }
  rows += loan_with_balance(loan("E-SALDO"), 1e300);
  MSP derived = loan("F-DERIVED");  // 1e6 / (1 / 2147483647): about 2.1e15
  derived.Cuota = 0;
  derived.Valor = 1e6;
  derived.Plazo = 1;
  derived.Amortizacion = 2147483647;
  rows += loan_with_balance(derived, 5000.0);
  MSP rate = loan("G-RATE");  // 5000 x 9.99e14 % for 15 days: about 2e15
  rate.Modalidad = "A";
  rate.Tasa = 9.99e14;
  rows += loan_with_balance(rate, 5000.0);
  rows += loan_with_balance(loan("H-GOOD"), 5000.0);
  return rows;
}

class UnusableInputsTest : public store::test_support::EveryBackend {};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> csv_rows_of(const std::string& csv, const std::string& key) {
  std::vector<std::string> rows;
  std::istringstream in(csv);
  for (std::string line; std::getline(in, line);)
    if (has(line, "," + key + ",")) rows.push_back(line);
  return rows;
}

TEST_P(UnusableInputsTest, APeriodOrPayrollTypeTheRunCannotUseStopsItNamingWhatIsWrong) {
  struct Case {
    const char* period;
    const char* payroll_type;
    std::vector<std::string> err_has;
  };
  const Case cases[] = {
      {"NODATES", "QUIN", {"period 'NODATES' cannot be used", "field CPR.F_INI value NULL", "no date"}},
      {"NOEND", "QUIN", {"period 'NOEND' cannot be used", "field CPR.F_FIN value NULL", "no date"}},
      {"BACKWARDS",
       "QUIN",
       {"period 'BACKWARDS' cannot be used", "field CPR.F_FIN value '2021-03-01'",
        "before the first day of the period, F_INI '2021-03-31'"}},
      {"MARCH",
       "NULLS",
       {"payroll type 'NULLS' cannot be used", "field TNM.DIAS_PERIODO value NULL", "missing"}},
      {"MARCH",
       "NEGATIVE",
       {"payroll type 'NEGATIVE' cannot be used", "field TNM.DIAS_PERIODO value -15", "negative"}},
  };
  FixtureStore store(GetParam(), small_store());
  for (const Case& c : cases) {
    const ProcessResult r = run_zarvo(command_on(store, "run", c.period, c.payroll_type));
    SCOPED_TRACE(std::string(c.period) + " / " + c.payroll_type + ": " + r.err);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    for (const std::string& part : c.err_has) EXPECT_TRUE(has(r.err, part)) << "expected: " << part;
  }
}

TEST_P(UnusableInputsTest, LoansThatCannotBeRunAreReportedAndNothingOfThemIsWrittenOrStored) {
  FixtureStore store(GetParam(), small_store());
  const auto stored_cuota = [&] { return store.connection().find(Table::MSP, "F-DERIVED")->at(kCuota); };
  const Value cuota_before = stored_cuota();
  struct Expected {
    const char* key;
    std::vector<std::string> err_has;  // empty: the loan runs
  };
  const Expected loans[] = {
      {"A-GOOD", {}},
      {"B-NULL-EMP", {"zarvo: loan B-NULL-EMP not run: field MSP.EMPLEADO value NULL: blank"}},
      {"C-EMPTY-EMP", {"zarvo: loan C-EMPTY-EMP not run: field MSP.EMPLEADO value '': blank"}},
      {"D-BLANK-EMP", {"zarvo: loan D-BLANK-EMP not run: field MSP.EMPLEADO value '   ': blank"}},
      {"E-SALDO",
       {"zarvo: loan E-SALDO failed: field SALDO.SALDO value 1" + std::string(300, '0') + ": out of range"}},
      {"F-DERIVED",
       {"zarvo: loan F-DERIVED failed: rewrite of MSP refused: field MSP.CUOTA value ", "nothing stored"}},
      {"G-RATE", {"zarvo: loan G-RATE failed: amount for concept INT is ", "in the interest step"}},
      {"H-GOOD", {}},
  };
  // The second run meets the store as the first left it: still the same.
  for (int run = 1; run <= 2; ++run) {
    const ProcessResult r = run_zarvo(command_on(store, "run", "MARCH", "QUIN"));
    SCOPED_TRACE("run " + std::to_string(run) + ":\n" + r.err);
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(has(r.err, "zarvo: 2 loans run (") && has(r.err, "), 3 not run, 3 failed"));
    for (const Expected& e : loans) {
      const auto rows = csv_rows_of(r.out, e.key);
      if (e.err_has.empty()) {
        EXPECT_FALSE(rows.empty()) << e.key << " posted nothing";
        EXPECT_FALSE(has(r.err, std::string("loan ") + e.key + " ")) << e.key;
      } else {
        EXPECT_TRUE(rows.empty()) << e.key << " has entries: " << ::testing::PrintToString(rows);
        for (const std::string& part : e.err_has) EXPECT_TRUE(has(r.err, part)) << "expected: " << part;
      }
    }
    EXPECT_EQ(stored_cuota(), cuota_before) << "the derived installment was stored";
  }
}

// Only PostgreSQL stores a NaN. A balance that is not a number is no
// balance of 0: the run fails the loan and check finds it, as for an infinity.
TEST_P(UnusableInputsTest, ABalanceThatIsNotANumberFailsItsLoan) {
  if (GetParam().name != "postgres") GTEST_SKIP() << "only PostgreSQL stores a NaN";
  FixtureStore store(GetParam(), small_store());
  auto changed =
      store.connection().pass_through("UPDATE SALDO SET SALDO = 'NaN' WHERE N_PRESTAMO = 'A-GOOD'");
  ASSERT_EQ(changed->error_text(), "") << changed->driver_error();
  const ProcessResult r = run_zarvo(command_on(store, "run", "MARCH", "QUIN"));
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_TRUE(has(r.err, "zarvo: loan A-GOOD failed: field SALDO.SALDO value nan")) << r.err;
  EXPECT_TRUE(csv_rows_of(r.out, "A-GOOD").empty()) << r.out;
  std::vector<std::string> check = command_on(store, "run", "MARCH", "QUIN");
  check[0] = "check";
  const ProcessResult checked = run_zarvo(check);
  EXPECT_EQ(checked.status, 3) << checked.err;
  EXPECT_TRUE(has(checked.out, "loan A-GOOD: field SALDO.SALDO value nan")) << checked.out;
}

INSTANTIATE_TEST_SUITE_P(Backends, UnusableInputsTest,
                         ::testing::ValuesIn(store::test_support::store_factories()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace zarvo::testing
