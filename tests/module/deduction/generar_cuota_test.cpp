// The installment step: the cap by the balance, the cap by the pending
// ledger amounts, the rows that count and their order, the exact ledger
// statement, a failing statement, and values that try to change it.
//
// Every loan here has Amortizacion equal to Dias_Periodo, so the
// installment step runs at once, without the due check.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>

#include "records/text_rules.h"
#include "tests/support/loan_scenario.h"

namespace zarvo::testing {
namespace {

std::int64_t ledger_rows(FixtureStore& store) {
  auto count = store.connection().pass_through("SELECT count(*) FROM LIB");
  EXPECT_TRUE(count->error_text().empty()) << count->driver_error();
  if (!count->next()) return -1;
  return std::get<std::int64_t>(count->value(0));
}

// Breaks the ledger statement at its first row, with the rows still in
// place: a column computed from REFERENCIA as JSON fails on reading.
void break_ledger_rows(FixtureStore& store) {
  auto done = store.connection().pass_through(
      "ALTER TABLE LIB ADD COLUMN BROKEN GENERATED ALWAYS AS (json(REFERENCIA)) VIRTUAL");
  ASSERT_TRUE(done->error_text().empty()) << done->driver_error();
}

void drop_ledger(FixtureStore& store) {
  auto done = store.connection().pass_through("DROP TABLE LIB");
  ASSERT_TRUE(done->error_text().empty()) << done->driver_error();
}

LoanScenario plain_loan(double balance, double cuota) {
  LoanScenario s;
  s.tnm.Dias_Periodo = s.msp.Amortizacion;
  s.msp.Cuota = cuota;
  s.balances["CUO"] = balance;
  return s;
}

struct CapCase {
  const char* name;
  double balance;
  double cuota;
  std::vector<LedgerRow> ledger;
  std::optional<double> installment;  // nothing when no entry is posted
};

TEST(InstallmentCapTest, BalanceThenPendingAmountsCapTheInstallment) {
  const CapCase cases[] = {
      // the balance
      {"balance below Cuota", 150, 300, {}, 150},
      {"balance equal to Cuota keeps it", 300, 300, {}, 300},
      {"zero balance", 0, 300, {}, std::nullopt},
      {"negative balance", -50, 300, {}, std::nullopt},
      {"zero balance and pending rows", 0, 300, {{"2021-01-05", "R1", 100, 0}}, std::nullopt},
      // the pending amounts: Saldo - Cuota is 700
      {"pending above Saldo - Cuota", 1000, 300, {{"2021-01-05", "R1", 800, 0}}, 200},
      {"pending exactly Saldo - Cuota", 1000, 300, {{"2021-01-05", "R1", 700, 0}}, 300},
      {"pending below Saldo - Cuota", 1000, 300, {{"2021-01-05", "R1", 400, 0}}, 300},
      {"pending equal to the balance", 1000, 300, {{"2021-01-05", "R1", 1000, 0}}, std::nullopt},
      {"pending above the balance", 1000, 300, {{"2021-01-05", "R1", 1500, 0}}, std::nullopt},
      {"rows add up", 1000, 300, {{"2021-01-05", "R1", 500, 0}, {"2021-01-20", "R2", 300, 0}}, 200},
      {"Abonado is taken off", 1000, 300, {{"2021-01-05", "R1", 900, 100}}, 200},
      // the rows that count
      {"blank reference skipped", 1000, 300, {{"2021-01-05", "", 900, 0}}, 300},
      {"all-blank reference skipped", 1000, 300, {{"2021-01-05", "   ", 900, 0}}, 300},
      {"zero Valor skipped", 1000, 300, {{"2021-01-05", "R1", 0, -900}}, 300},
      {"negative Valor skipped", 1000, 300, {{"2021-01-05", "R1", -100, -1000}}, 300},
      {"skipped rows between counted ones",
       1000,
       300,
       {{"2021-01-05", "R1", 500, 0}, {"2021-01-10", "", 900, 0}, {"2021-01-20", "R2", 300, 0}},
       200},
      {"Abonado above Valor lowers the sum",
       1000,
       300,
       {{"2021-01-05", "R1", 800, 0}, {"2021-01-20", "R2", 100, 130}},
       230},
  };
  for (const CapCase& c : cases) {
    FixtureStore store;
    LoanScenario s = plain_loan(c.balance, c.cuota);
    s.ledger = c.ledger;
    const LoanRunResult r = run_loan(store, s);
    EXPECT_EQ(r.entries.size(), c.installment ? 1u : 0u) << c.name << ": " << describe(r.entries);
    const std::optional<double> got = posted(r, "CUO");
    EXPECT_EQ(got, c.installment) << c.name << ": balance " << c.balance << ", Cuota " << c.cuota
                                  << ": expected " << show(c.installment) << ", got " << show(got);
    EXPECT_TRUE(r.stop_messages.empty()) << c.name;
  }
}

// The interest step reads Cuota as the installment step left it, also when
// nothing was posted. In mode "V" the normal method takes off the interest
// on Cuota - Interes, which shows that Cuota. Here the Factor is 0.01
// (12 % a year, 30 of 360 days), so a balance of 1000 gives 10 and one of
// 10000 gives 100 before the "V" step.
struct LoweredCuotaCase {
  const char* name;
  const char* cpt_cuota;
  double balance;
  double cuota;
  std::vector<LedgerRow> ledger;
  std::optional<double> installment;
  std::optional<double> interest;
};

TEST(InstallmentCapTest, InterestSeesTheCappedCuotaEvenWhenNothingIsPosted) {
  const LoweredCuotaCase cases[] = {
      // 100 - round(9900 x 0.01); with Cuota left at 20000 it would be 0
      {"capped by the balance", "CUO", 10000, 20000, {}, 10000, 1},
      // 10 - round(190 x 0.01); with Cuota left at 300 it would be 7
      {"capped by the pending rows", "CUO", 1000, 300, {{"2021-01-05", "R1", 800, 0}}, 200, 8},
      // Cuota 0 or below: the "V" step does not run; with 300 it would be 7
      {"pending equal to the balance", "CUO", 1000, 300, {{"2021-01-05", "R1", 1000, 0}}, std::nullopt, 10},
      {"pending above the balance", "CUO", 1000, 300, {{"2021-01-05", "R1", 1500, 0}}, std::nullopt, 10},
      // no statement, no posting, but Cuota still lowered to the balance
      {"empty installment concept", "", 10000, 20000, {}, std::nullopt, 1},
      {"all-blank installment concept", "   ", 10000, 20000, {}, std::nullopt, 1},
  };
  for (const LoweredCuotaCase& c : cases) {
    FixtureStore store;
    LoanScenario s = plain_loan(0, c.cuota);
    s.balances.clear();
    s.balances[c.cpt_cuota] = c.balance;
    s.cmp.Cpt_Cuota = c.cpt_cuota;
    s.ledger = c.ledger;
    s.msp.Modalidad = "V";
    s.msp.Tasa = 12;
    s.interest_method = "N";
    // A statement run for a blank concept would fail and show a message.
    if (is_blank(c.cpt_cuota)) drop_ledger(store);
    const LoanRunResult r = run_loan(store, s);
    const std::optional<double> installment = posted(r, "CUO");
    const std::optional<double> interest = posted(r, "INT");
    EXPECT_EQ(r.entries.size(), (installment ? 1u : 0u) + (interest ? 1u : 0u))
        << c.name << ": " << describe(r.entries);
    EXPECT_EQ(installment, c.installment) << c.name << ": installment expected " << show(c.installment)
                                          << ", got " << show(installment) << " " << describe(r.entries);
    EXPECT_EQ(interest, c.interest) << c.name << ": interest expected " << show(c.interest) << ", got "
                                    << show(interest) << " " << describe(r.entries);
    EXPECT_TRUE(r.stop_messages.empty()) << c.name << ": " << r.stop_messages.front();
    EXPECT_TRUE(r.failure.empty()) << c.name << ": " << r.failure;
  }
}

// Reals add up differently in different orders: 0.2 + 0.3 + 0.1, the order
// of the dates, gives 0.6 and leaves an installment of 0.4, while the order
// the rows are stored in and the dates backwards both give
// 0.6000000000000001 and leave 0.3999999999999999. The index that would
// hand the rows out by date is dropped, so only ORDER BY LIB.FECHA does.
TEST(InstallmentCapTest, PendingRowsAreSummedInDateOrder) {
  FixtureStore store;
  auto dropped = store.connection().pass_through("DROP INDEX LIB_EMPLEADO_N_PRESTAMO_FECHA");
  ASSERT_TRUE(dropped->error_text().empty()) << dropped->driver_error();
  LoanScenario s = plain_loan(1, 1);
  s.ledger = {{"2021-03-01", "R3", 0.1, 0}, {"2021-01-01", "R1", 0.2, 0}, {"2021-02-01", "R2", 0.3, 0}};
  const LoanRunResult r = run_loan(store, s);
  const std::optional<double> got = posted(r, "CUO");
  ASSERT_TRUE(got) << describe(r.entries);
  EXPECT_EQ(*got, 0.4) << "got " << std::hexfloat << *got;
}

struct StatementCase {
  const char* name;
  const char* empleado;
  const char* prestamo;
  const char* statement;
};

TEST(LedgerStatementTest, StatementTextIsExactWithEachValueOneQuotedLiteral) {
  const StatementCase cases[] = {
      {"plain", "E1", "P1",
       "Select * from LIB  WHERE  LIB.EMPLEADO = 'E1' AND  LIB.N_PRESTAMO = 'P1' ORDER BY LIB.FECHA"},
      {"quotes doubled", "O'Brien", "P'1'",
       "Select * from LIB  WHERE  LIB.EMPLEADO = 'O''Brien' AND  LIB.N_PRESTAMO = 'P''1''' ORDER BY "
       "LIB.FECHA"},
      {"only quotes", "''", "'",
       "Select * from LIB  WHERE  LIB.EMPLEADO = '''''' AND  LIB.N_PRESTAMO = '''' ORDER BY LIB.FECHA"},
      {"blanks kept inside the literal", "E1  ", "  P1  ",
       "Select * from LIB  WHERE  LIB.EMPLEADO = 'E1  ' AND  LIB.N_PRESTAMO = '  P1  ' ORDER BY "
       "LIB.FECHA"},
  };
  for (const StatementCase& c : cases) {
    FixtureStore store;
    drop_ledger(store);
    LoanScenario s = plain_loan(150, 300);
    s.msp.Empleado = c.empleado;
    s.msp.N_Prestamo = c.prestamo;
    const LoanRunResult r = run_loan(store, s);
    ASSERT_EQ(r.stop_messages.size(), 1u) << c.name;
    EXPECT_EQ(r.stop_messages[0], "Statement failed (SQLITE_ERROR) LIB  no such table: LIB") << c.name;
    ASSERT_EQ(r.clipboard.size(), 1u) << c.name;
    EXPECT_EQ(r.clipboard[0], c.statement) << c.name;
    // Continued without rows: capped by the balance alone.
    EXPECT_EQ(posted(r, "CUO"), std::optional<double>(150)) << c.name << " " << describe(r.entries);
  }
}

// Rows are there but the statement fails on reading them: the stop message
// lets the user end the program or go on without them.
TEST(LedgerStatementTest, FailingStatementEndsTheRunOrGoesOnWithoutTheRows) {
  for (const bool go_on : {true, false}) {
    FixtureStore store;
    LoanScenario s = plain_loan(1000, 300);
    s.msp.Modalidad = "A";
    s.msp.Tasa = 12;
    s.msp.Porcentaje = 1;
    s.msp.Valor = 20000;
    s.continue_at_stop = go_on;
    // Read, this row would cut the installment to 200. It goes in before the
    // table is broken, since inserting fails after.
    store.connection().insert(Table::LIB, Row{"E1", "P1", "2021-01-05", "R1", 800.0, 0.0});
    break_ledger_rows(store);
    const LoanRunResult r = run_loan(store, s);
    const char* how = go_on ? "continued" : "ended";
    ASSERT_EQ(r.stop_messages.size(), 1u) << how;
    EXPECT_EQ(r.stop_messages[0], "Statement failed (SQLITE_ERROR) LIB  malformed JSON") << how;
    if (go_on) {
      ASSERT_EQ(r.clipboard.size(), 1u);
      EXPECT_EQ(r.clipboard[0],
                "Select * from LIB  WHERE  LIB.EMPLEADO = 'E1' AND  LIB.N_PRESTAMO = 'P1' "
                "ORDER BY LIB.FECHA");
      EXPECT_EQ(posted(r, "CUO"), std::optional<double>(300)) << describe(r.entries);
      EXPECT_TRUE(posted(r, "INT")) << describe(r.entries);
      EXPECT_TRUE(posted(r, "PCT")) << describe(r.entries);
    } else {
      EXPECT_TRUE(r.clipboard.empty());
      EXPECT_TRUE(r.entries.empty()) << describe(r.entries);
    }
  }
}

struct HostileCase {
  const char* name;
  const char* empleado;
  const char* prestamo;
};

// Other loans' rows hold large pending amounts; summing any of them would
// cut the installment further or to nothing.
TEST(LedgerStatementTest, NoValueCanChangeTheStatement) {
  const HostileCase cases[] = {
      {"employee widening the match", "x' OR '1'='1", "P1"},
      {"employee ending the statement", "'; DROP TABLE LIB; --", "P1"},
      {"loan widening the match", "E1", "P1' OR '1'='1"},
      {"loan ending the statement", "E1", "P1'; DELETE FROM LIB; --"},
  };
  for (const HostileCase& c : cases) {
    FixtureStore store;
    LoanScenario s = plain_loan(1000, 300);
    s.msp.Empleado = c.empleado;
    s.msp.N_Prestamo = c.prestamo;
    s.ledger = {{"2021-01-05", "R1", 800, 0}};  // the loan's own row: 200 left
    for (const char* other_employee : {"E1", "E2", "x", ""})
      for (const char* other_loan : {"P1", "P2"})
        store.connection().insert(Table::LIB,
                                  Row{other_employee, other_loan, "2021-01-01", "OTHER", 5000.0, 0.0});
    const std::int64_t rows_before = ledger_rows(store) + 1;  // with the loan's own
    const LoanRunResult r = run_loan(store, s);
    EXPECT_TRUE(r.stop_messages.empty()) << c.name << ": " << r.stop_messages.front();
    EXPECT_EQ(posted(r, "CUO"), std::optional<double>(200)) << c.name << " " << describe(r.entries);
    EXPECT_EQ(ledger_rows(store), rows_before) << c.name;
  }
}

}  // namespace
}  // namespace zarvo::testing
