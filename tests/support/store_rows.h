// Test support: the rows several tests start from, as StoreRows
// (tests/support/fixture_store.h) to build on or add to.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "datalib/record_codec.h"
#include "records/records.h"
#include "store/schema.h"
#include "tests/support/fixture_store.h"
#include "tests/support/loan_scenario.h"

namespace zarvo::testing {

// Monthly payroll type MENS (DIVISOR 30, FACTOR 1000, 30 days), the period
// 2021-03 (1 to 31 March 2021) and loan type T with only an installment
// concept, CUO.
inline StoreRows monthly_march() {
  StoreRows rows;
  rows.add(store::Table::TNM, {{"MENS", 30.0, 1000.0, 30.0}});
  rows.add(store::Table::CPR, {{"2021-03", "2021-03-01", "2021-03-31"}});
  rows.add(store::Table::CMP, {{"T", "CUO", "", 0.0, "", 0.0}});
  return rows;
}

// Fortnightly payroll type QUIN (15 days, DIVISOR 1000, Dias_Periodo 30),
// the period MARCH (1 to 15 March 2021) and loan type T with concepts
// CUO, INT and `percentage` (PCT unless told).
inline StoreRows fortnight_march(const std::string& percentage = "PCT") {
  StoreRows rows;
  rows.add(store::Table::CMP, {{"T", "CUO", "INT", 0.0, percentage, 0.0}});
  rows.add(store::Table::CPR, {{"MARCH", "2021-03-01", "2021-03-15"}});
  rows.add(store::Table::TNM, {{"QUIN", 15.0, 1000.0, 30.0}});
  return rows;
}

// Fortnightly payroll type QUIN (15 days, FACTOR and DIVISOR 1), the two
// fortnights of February 2021 (2021-02-1, 2021-02-2), loan type T1
// (concepts CUO, INT, PCT) and the interest method N registered.
inline StoreRows fortnights_of_february() {
  StoreRows rows;
  rows.add(store::Table::TNM, {{"QUIN", 15.0, 1.0, 1.0}});
  rows.add(store::Table::CPR,
           {{"2021-02-1", "2021-02-01", "2021-02-15"}, {"2021-02-2", "2021-02-16", "2021-02-28"}});
  rows.add(store::Table::CMP, {{"T1", "CUO", "INT", 0.0, "PCT", 0.0}});
  rows.settings.push_back(interest_method_setting());
  return rows;
}

// A loan that pays every 15 days from 1 January 2021, mode A, last
// deducted and last interest 31 January: by default of type T1, 1,200
// lent in 4 installments of 400 at 24 % a year with a 1 % charge.
struct FortnightLoan {
  std::string loan;
  std::string employee;
  std::string tipo = "T1";
  double valor = 1200;
  std::int64_t plazo = 4;
  double rate = 24;  // MSP.TASA, % a year
  double cuota = 400;
  double percent = 1;  // MSP.PORCENTAJE

  store::Row row() const {
    return {loan,
            employee,
            tipo,
            "2021-01-01",
            valor,
            plazo,
            std::int64_t{15},
            "A",
            rate,
            std::int64_t{15},
            std::int64_t{0},
            "2021-01-31",
            "2021-01-31",
            cuota,
            percent,
            ""};
  }
};

// The MSP row of `loan` of type `tipo` and its balance on CUO.
inline StoreRows loan_with_balance(const MSP& loan, double balance, std::string_view tipo = "T") {
  StoreRows rows;
  rows.add(store::Table::MSP, {datalib::msp_row(loan, tipo)});
  rows.add(store::Table::SALDO, {{std::string(loan.N_Prestamo.view()), "CUO", balance}});
  return rows;
}

// On monthly_march(), `loans` monthly loans P01, P02, ... of employees E01,
// E02, ... with an installment of 300 (so no due check), each with
// `balance(n)` on CUO and one ledger row pending 900.
inline StoreRows pending_ledger_loans(int loans, const std::function<double(int)>& balance) {
  StoreRows rows = monthly_march();
  for (int n = 1; n <= loans; ++n) {
    const std::string digits = std::string(n < 10 ? "0" : "").append(std::to_string(n));
    const std::string loan = std::string("P").append(digits), employee = std::string("E").append(digits);
    MSP msp = LoanScenario::default_msp();
    msp.Empleado = employee;
    msp.N_Prestamo = loan;
    msp.Cuota = 300;
    rows.add(store::Table::MSP, {datalib::msp_row(msp, "T")});
    rows.add(store::Table::SALDO, {{loan, "CUO", balance(n)}});
    rows.add(store::Table::LIB, {{employee, loan, "2021-02-01", "R-" + loan, 900.0, 0.0}});
  }
  return rows;
}

// On SQLite, a column computed from LIB.REFERENCIA as JSON: every statement
// that reads a ledger row fails, while a load of the table still works.
inline constexpr const char* kBreakLedger =
    "ALTER TABLE LIB ADD COLUMN BROKEN GENERATED ALWAYS AS (json(REFERENCIA)) VIRTUAL";

// `more` appended to `rows`, table by table, settings and statements after
// those of `rows`.
inline StoreRows& operator+=(StoreRows& rows, StoreRows more) {
  for (TableRows& table : more.tables) rows.add(table.table, std::move(table.rows));
  for (Setting& s : more.settings) rows.settings.push_back(std::move(s));
  for (std::string& sql : more.statements) rows.statements.push_back(std::move(sql));
  return rows;
}

}  // namespace zarvo::testing
