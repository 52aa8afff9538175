// How run, check and explain read a loan's key and balance from a store
// another program wrote: keys equal but for trailing blanks, a balance that
// is no number, a balance the run never reads, loan numbers too long to
// run. The three commands must say the same of each loan, on every store
// backend, and no loan may be charged another's values.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "datalib/record_codec.h"
#include "engine/text/message_text.h"
#include "records/number_rules.h"
#include "store/schema.h"
#include "tests/store/store_factories.h"
#include "tests/support/loan_scenario.h"
#include "tests/support/process.h"

namespace zarvo::testing {
namespace {

using store::Row;
using store::Table;
using store::Value;
using store::test_support::StoreFactory;
using store::test_support::TestStore;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The rest of the line of `text` that starts with `prefix`, if any.
std::optional<std::string> line_after(const std::string& text, const std::string& prefix) {
  for (const std::string& line : lines_of(text))
    if (line.starts_with(prefix)) return line.substr(prefix.size());
  return std::nullopt;
}

// A period of 1 to 15 March 2021 on a 15-day payroll type, and loans of
// type T (installment CUO, interest INT, no percentage concept), each with
// a balance of CUO.
class LoanStore {
 public:
  explicit LoanStore(const StoreFactory& factory) : store_(factory.make()), c_(store_->connect()) {
    c_->create_schema();
    c_->insert(Table::CMP, Row{"T", "CUO", "INT", 0.0, "", 0.0});
    c_->insert(Table::CPR, Row{"MARCH", "2021-03-01", "2021-03-15"});
    c_->insert(Table::TNM, Row{"QUIN", 15.0, 1000.0, 30.0});
    c_->register_setting("MSP:TpCalcInt", "N", "interest method", "Afanumerica");
  }

  // A loan whose installment of 100 is posted in every period (its
  // interval is the payroll type's), unless `change` says otherwise.
  void add_loan(const std::string& key, const std::function<void(MSP&)>& change = {}) {
    MSP m = LoanScenario::undue_msp(key);
    if (change) change(m);
    c_->insert(Table::MSP, datalib::msp_row(m, "T"));
  }
  void add_balance(const std::string& key, Value balance) {
    c_->insert(Table::SALDO, Row{key, "CUO", std::move(balance)});
  }
  // Runs `sql` on the store, as another program would.
  void change(const std::string& sql) {
    auto result = c_->pass_through(sql);
    ASSERT_EQ(result->error_text(), "") << sql << ": " << result->driver_error();
  }

  std::vector<std::string> args(const std::string& command) const {
    return {command, "--db", store_->db(), "--period", "MARCH", "--payroll-type", "QUIN"};
  }
  ProcessResult explain(const std::string& loan) const {
    std::vector<std::string> a = args("explain");
    a.insert(a.end(), {"--loan", loan});
    return run_zarvo(a);
  }
  std::string db() const { return store_->db(); }
  store::Connection& connection() { return *c_; }
  const std::string& backend() const { return backend_; }

 private:
  std::unique_ptr<TestStore> store_;
  std::unique_ptr<store::Connection> c_;
  std::string backend_{c_->backend()};
};

class LoanReadingTest : public store::test_support::EveryBackend {};

// Keys equal but for trailing blanks: the lookups (balance, ledger rows,
// the record itself) take them for one loan, so each is reported before
// the run as not run, naming its twin, by run, check and explain alike;
// nothing of either is posted, and the close of that run goes through.
TEST_P(LoanReadingTest, KeysEqualButForTrailingBlanksAreNotRunAndNameTheirTwin) {
  LoanStore store(GetParam());
  struct Case {
    std::string key;
    std::string twin;  // the loan named; "" when the loan runs
    std::string field = "MSP.N_PRESTAMO";
  };
  const std::vector<Case> cases{
      {"A1", ""},      {"L1", "L1 "},   {"L1 ", "L1"},
      {"L1   ", "L1"}, {"L1\t", ""},                                        // a tab is no blank: another key
      {"M1  ", "M1 "}, {"M1 ", "M1  "}, {"S1", "S1 ", "SALDO.N_PRESTAMO"},  // one loan, two balance rows
  };
  for (const Case& c : cases) {
    store.add_loan(c.key);
    if (c.field == "MSP.N_PRESTAMO") store.add_balance(c.key, 5000.0);
  }
  store.add_balance("S1", 5000.0);
  store.add_balance("S1 ", 7000.0);

  const store::test_support::TempDir folder;
  const std::string output = folder.file("entries.csv");
  std::vector<std::string> run_args = store.args("run");
  run_args.insert(run_args.end(), {"--output", output});
  const ProcessResult ran = run_zarvo(run_args);
  const ProcessResult checked = run_zarvo(store.args("check"));
  SCOPED_TRACE("run:\n" + ran.err + "check:\n" + checked.out + checked.err);
  EXPECT_EQ(ran.status, 3);
  EXPECT_EQ(checked.status, 3);
  const std::string entries = read_file(output);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.key));
    const std::string shown = payroll::shown_value(c.key);
    const auto not_run = line_after(ran.err, "zarvo: loan " + shown + " not run: ");
    const auto said = line_after(checked.out, "loan " + shown + ": ");
    const ProcessResult explained = store.explain(c.key);
    const ProcessResult scheduled = run_zarvo(
        {"schedule", "--db", store.db(), "--loan", c.key, "--payroll-type", "QUIN", "--from", "MARCH"});
    const bool posted = has(entries, "," + c.key + ",CUO,");
    if (c.twin.empty()) {
      EXPECT_FALSE(not_run) << *not_run;
      EXPECT_FALSE(said) << *said;
      EXPECT_TRUE(posted) << entries;
      EXPECT_EQ(explained.status, 0) << explained.out << explained.err;
      EXPECT_TRUE(has(explained.out, "  CUO  100\n")) << explained.out;
      EXPECT_EQ(scheduled.status, 0) << scheduled.err;
      continue;
    }
    const std::string expected = c.field == "MSP.N_PRESTAMO"
                                     ? "field MSP.N_PRESTAMO value " + payroll::printable("'" + c.key + "'") +
                                           ": equal but for trailing blanks to loan '" + c.twin +
                                           "': the lookups cannot tell the two apart"
                                     : "field SALDO.N_PRESTAMO value '" + c.key +
                                           "': its balance of concept 'CUO' is stored more than once, under "
                                           "keys equal but for trailing "
                                           "blanks";
    ASSERT_TRUE(not_run) << "the run must not run it";
    EXPECT_EQ(*not_run, expected);
    ASSERT_TRUE(said) << "check must name it";
    EXPECT_EQ(*said, expected);
    EXPECT_EQ(explained.status, 3) << explained.out << explained.err;
    EXPECT_EQ(line_after(explained.out, "not run: "), expected) << explained.out;
    EXPECT_TRUE(has(explained.out, "loan " + shown + ", period MARCH")) << "explains the loan asked for";
    EXPECT_FALSE(posted) << entries;
    EXPECT_EQ(scheduled.status, 3) << scheduled.out << scheduled.err;
    EXPECT_EQ(line_after(scheduled.err, "zarvo: loan " + shown + " cannot be scheduled: not run: "), expected)
        << scheduled.err;
  }

  // The close of that run takes the installments of the loans that ran
  // only; the twins' balances stay as they were.
  const ProcessResult runs = run_zarvo({"runs", "--db", store.db(), "--format", "tsv"});
  ASSERT_EQ(runs.status, 0) << runs.err;
  const std::string run_id = lines_of(runs.out).back().substr(0, lines_of(runs.out).back().find('\t'));
  const ProcessResult closed = run_zarvo({"close", "--db", store.db(), "--run", run_id, "--entries", output});
  EXPECT_EQ(closed.status, 0) << closed.out << closed.err;
  for (const auto& [key, balance] : std::vector<std::pair<std::string, double>>{
           {"A1", 4900.0}, {"L1", 5000.0}, {"L1 ", 5000.0}, {"S1", 5000.0}, {"S1 ", 7000.0}}) {
    std::optional<double> stored;
    store.connection().scan(Table::SALDO, [&](const Row& row) {
      if (std::get<std::string>(row.at(0)) == key) stored = std::get<double>(row.at(2));
    });
    EXPECT_EQ(stored, balance) << "balance of " << ::testing::PrintToString(key) << " after the close";
  }
}

// Twins another program adds between a run and its close are the data's
// fault, not the store's: the close is refused (exit 3) with what to do,
// and nothing is changed.
TEST_P(LoanReadingTest, ACloseMeetingKeysEqualButForTrailingBlanksIsRefusedNotAStoreFailure) {
  struct Case {
    std::string sql;   // what the other program does after the run
    std::string says;  // in the refusal
  };
  const std::vector<Case> cases{
      {"INSERT INTO SALDO VALUES ('A1 ', 'CUO', 7000)",
       "loan A1: 2 SALDO rows of concept CUO have its N_PRESTAMO (equal but for trailing blanks)"},
      {"UPDATE MSP SET N_PRESTAMO = 'A1 ' WHERE N_PRESTAMO = 'A1'",
       "loan A1 of the entries: MSP holds 'A1 ', equal to it but for trailing blanks"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    LoanStore store(GetParam());
    store.add_loan("A1");
    store.add_balance("A1", 5000.0);
    const store::test_support::TempDir folder;
    const std::string output = folder.file("entries.csv");
    std::vector<std::string> run_args = store.args("run");
    run_args.insert(run_args.end(), {"--output", output});
    ASSERT_EQ(run_zarvo(run_args).status, 0);
    store.change(c.sql);
    const ProcessResult closed = run_zarvo({"close", "--db", store.db(), "--run", "1", "--entries", output});
    EXPECT_EQ(closed.status, 3) << closed.out << closed.err;
    EXPECT_TRUE(has(closed.err, c.says)) << closed.err;
    EXPECT_TRUE(has(closed.err, "nothing was changed")) << closed.err;
    EXPECT_FALSE(has(closed.err, "the store failed")) << closed.err;
    std::vector<double> balances;
    store.connection().scan(Table::SALDO,
                            [&](const Row& row) { balances.push_back(std::get<double>(row.at(2))); });
    std::sort(balances.begin(), balances.end());
    EXPECT_EQ(balances.front(), 5000.0) << "no balance moved";
  }
}

// A balance that is no number is no balance of 0: the run fails the loan
// naming field and value, check names it, explain says "failed" as the run
// does. A text that is a number is that number.
TEST_P(LoanReadingTest, ABalanceThatIsNoNumberFailsTheLoanNamingItsValue) {
  struct Case {
    std::string stored;  // an SQL literal
    std::string shown;   // the value named; "" when it is a number
    bool sqlite_only = false;
  };
  const std::vector<Case> cases{
      {"'21000,50'", "'21000,50'"},
      {"''", "''"},
      {"'abc'", "'abc'"},
      {"' 2500.5 '", ""},                        // a number by the text rule
      {"x'3231303030'", "x'3231303030'", true},  // a BLOB, whatever its bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    LoanStore store(GetParam());
    if (c.sqlite_only && store.backend() != "sqlite") continue;
    // Another program's store: its balances are texts.
    if (store.backend() == "sqlite") {
      store.change("DROP TABLE SALDO");
      store.change("CREATE TABLE SALDO (N_PRESTAMO TEXT, CONCEPTO TEXT, SALDO)");
    } else {
      store.change("ALTER TABLE SALDO ALTER COLUMN SALDO TYPE TEXT");
    }
    store.add_loan("B1");
    store.change("INSERT INTO SALDO VALUES ('B1', 'CUO', " + c.stored + ")");

    const ProcessResult ran = run_zarvo(store.args("run"));
    const ProcessResult checked = run_zarvo(store.args("check"));
    const ProcessResult explained = store.explain("B1");
    SCOPED_TRACE("run:\n" + ran.out + ran.err + "check:\n" + checked.out + checked.err + "explain:\n" +
                 explained.out + explained.err);
    if (c.shown.empty()) {
      EXPECT_EQ(ran.status, 0);
      EXPECT_TRUE(has(ran.out, "E1,B1,CUO,100\n"));
      EXPECT_EQ(checked.status, 0);
      EXPECT_EQ(explained.status, 0);
      continue;
    }
    const std::string named = "field SALDO.SALDO value " + c.shown + ": not a number (concept CUO)";
    EXPECT_EQ(ran.status, 3);
    EXPECT_EQ(line_after(ran.err, "zarvo: loan B1 failed: "), named + "; the balance is not used");
    EXPECT_FALSE(has(ran.out, "B1")) << "nothing of it is written";
    EXPECT_EQ(checked.status, 3);
    EXPECT_EQ(checked.out, "loan B1: " + named + "\n");
    EXPECT_EQ(explained.status, 3);
    EXPECT_EQ(line_after(explained.out, "failed: "), named + "; the balance is not used");
    EXPECT_FALSE(line_after(explained.out, "not run: ")) << "the run says failed";
  }
}

// check names a balance the run refuses exactly where the run reads it:
// not for a loan whose installment is not due and that charges no interest
// or percentage, which the run takes whole.
TEST_P(LoanReadingTest, CheckNamesABalanceOnlyWhereTheRunReadsIt) {
  struct Case {
    std::string key;
    Value balance;
    bool due;       // its installment is due in March
    bool interest;  // it charges interest (mode A)
    bool named;     // run fails it on its balance, check names it
  };
  const std::vector<Case> cases{
      {"D-HUGE", 1e300, true, false, true},   {"D-FINE", 5000.0, true, false, false},
      {"N-HUGE", 1e300, false, false, false}, {"N-TEXT", std::string("21000,50"), false, false, false},
      {"I-HUGE", 1e300, false, true, true},   {"I-TEXT", std::string("21000,50"), false, true, true},
  };
  LoanStore store(GetParam());
  if (store.backend() != "sqlite") store.change("ALTER TABLE SALDO ALTER COLUMN SALDO TYPE TEXT");
  for (const Case& c : cases) {
    // A monthly interval on the 15-day payroll type goes through the due
    // check: last deducted on 1 March, it is not due by the 15th.
    store.add_loan(c.key, [&](MSP& m) {
      m.Amortizacion = 30;
      m.F_Ult_Dscto = c.due ? date(2021, 2, 1) : date(2021, 3, 1);
      m.F_Ult_Int = date(2021, 2, 28);
      if (c.interest) {
        m.Modalidad = "A";
        m.Tasa = 12;
      }
    });
    if (store.backend() == "sqlite") {
      store.add_balance(c.key, c.balance);
    } else {
      const auto* real = std::get_if<double>(&c.balance);
      const std::string text = real ? render_real(*real) : std::get<std::string>(c.balance);
      store.change("INSERT INTO SALDO VALUES ('" + c.key + "', 'CUO', '" + text + "')");
    }
  }
  const ProcessResult ran = run_zarvo(store.args("run"));
  const ProcessResult checked = run_zarvo(store.args("check"));
  SCOPED_TRACE("run:\n" + ran.out + ran.err + "check:\n" + checked.out + checked.err);
  bool any = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const auto failed = line_after(ran.err, "zarvo: loan " + c.key + " failed: ");
    const auto said = line_after(checked.out, "loan " + c.key + ": ");
    EXPECT_EQ(failed.has_value(), c.named);
    EXPECT_EQ(said.has_value(), c.named);
    if (failed && said) {
      EXPECT_TRUE(has(*said, "field SALDO.SALDO value ")) << *said;
      EXPECT_EQ(*failed, *said + "; the balance is not used");
    }
    any = any || c.named;
  }
  EXPECT_EQ(ran.status, any ? 3 : 0);
  EXPECT_EQ(checked.status, ran.status) << "one rule for both";

  // Without the loans it reads and refuses, the store is taken whole by both.
  for (const Case& c : cases)
    if (c.named) store.change("DELETE FROM MSP WHERE N_PRESTAMO = '" + c.key + "'");
  const ProcessResult whole_run = run_zarvo(store.args("run"));
  const ProcessResult whole_check = run_zarvo(store.args("check"));
  EXPECT_EQ(whole_run.status, 0) << whole_run.err;
  EXPECT_EQ(whole_check.status, 0) << whole_check.out << whole_check.err;
}

// Loan numbers too long to run, alike in their first 80 bytes, are told
// apart by the length each has as stored.
TEST_P(LoanReadingTest, LoanNumbersTooLongToRunAreLabelledWithTheirLength) {
  LoanStore store(GetParam());
  const std::string prefix(80, 'X');
  const std::vector<std::size_t> lengths{81, 100, 120, 5000};
  for (std::size_t length : lengths) {
    Row row = datalib::msp_row(LoanScenario::undue_msp("P"), "T");
    row[0] = prefix + std::string(length - prefix.size(), 'Y');
    store.connection().insert(Table::MSP, row);
  }
  const ProcessResult ran = run_zarvo(store.args("run"));
  const ProcessResult checked = run_zarvo(store.args("check"));
  SCOPED_TRACE("run:\n" + ran.err + "check:\n" + checked.out);
  EXPECT_EQ(ran.status, 3);
  EXPECT_EQ(checked.status, 3);
  for (std::size_t length : lengths) {
    const std::string label = "'" + prefix + "'...(" + std::to_string(length) + " bytes in all)";
    EXPECT_TRUE(line_after(ran.err, "zarvo: loan " + label + " not run: ")) << length;
    EXPECT_TRUE(line_after(checked.out, "loan " + label + ": ")) << length;
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, LoanReadingTest,
                         ::testing::ValuesIn(store::test_support::store_factories()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace zarvo::testing
