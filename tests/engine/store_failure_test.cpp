// The store failing under a run that has started, as a user meets it: the
// built zarvo program on a store that another connection keeps locked, or
// that breaks in the middle (a corrupt page on SQLite, the server dropping
// the connection on PostgreSQL). The run must end at once with exit 4 and
// "output incomplete", name the loans that did not finish, and leave no
// output file under its final name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "datalib/record_codec.h"
#include "tests/support/fixture_store.h"
#include "tests/support/store_rows.h"
#include "tests/support/loan_scenario.h"
#include "tests/support/process.h"

namespace zarvo::testing {
namespace {

std::string loan(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "P%04d", n);
  return text;
}

// `loans` monthly loans on a monthly payroll, none with an installment
// amount yet: every loan derives one and rewrites its MSP row, so every
// loan writes to the store. Balances are large, so each posts its
// installment.
StoreRows failure_rows(int loans) {
  StoreRows rows = monthly_march();
  for (int n = 1; n <= loans; ++n) {
    MSP msp = LoanScenario::default_msp();
    msp.Empleado = std::string("E").append(loan(n));
    msp.N_Prestamo = loan(n);
    msp.Cuota = 0;
    rows += loan_with_balance(msp, 100000.0);
  }
  rows.settings.push_back(interest_method_setting());
  return rows;
}

class FailureStore : public FixtureStore {
 public:
  FailureStore(const StoreFactory& factory, int loans) : FixtureStore(factory, failure_rows(loans)) {}

  std::string output() const { return file("entries.csv"); }

  std::vector<std::string> run_args(std::vector<std::string> extra) const {
    std::vector<std::string> args{"run",  "--db",           db(),  "--period", "2021-03", "--payroll-type",
                                  "MENS", "--on-sql-error", "stop"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
};

class StoreFailureTest : public store::test_support::EveryBackend {};

std::size_t occurrences(const std::string& text, std::string_view what) {
  std::size_t count = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

// The loans of the "loans that did not finish: A, B" line, in its order.
std::vector<std::string> unfinished_loans(const std::string& err) {
  constexpr std::string_view kLine = "zarvo: loans that did not finish: ";
  const auto at = err.find(kLine);
  if (at == std::string::npos) return {};
  std::istringstream list(err.substr(at + kLine.size(), err.find('\n', at) - at - kLine.size()));
  std::vector<std::string> loans;
  for (std::string item; std::getline(list, item, ',');) {
    item.erase(0, item.find_first_not_of(' '));
    loans.push_back(item);
  }
  return loans;
}

// The loans with an entry in CSV output, in order, each once.
std::vector<std::string> loans_in_output(const std::string& csv) {
  std::vector<std::string> loans;
  std::istringstream in(csv);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    const auto first = line.find(',');
    const std::string n_prestamo = line.substr(first + 1, line.find(',', first + 1) - first - 1);
    if (loans.empty() || loans.back() != n_prestamo) loans.push_back(n_prestamo);
  }
  return loans;
}

void expect_no_output_file(const FailureStore& store, const std::string& what) {
  EXPECT_FALSE(std::filesystem::exists(store.output())) << what;
  EXPECT_FALSE(std::filesystem::exists(store.output() + ".partial")) << what;
}

// Another connection holds the store's write lock (SQLite) or locks MSP
// against writers (PostgreSQL) for the whole run. The first loan waits out
// the 30 s timeout and ends the run: the message names the lock, and no
// later loan waits in turn (three of them would take longer than the
// minute the test lets zarvo run).
TEST_P(StoreFailureTest, LockedStoreEndsTheRunAtTheFirstLoanThatWaitsItOut) {
  FailureStore store(GetParam(), 3);
  auto holder = store.connect();
  holder->begin();  // SQLite: BEGIN IMMEDIATE takes the write lock
  if (holder->backend() == "postgres") {
    auto locked = holder->pass_through("LOCK TABLE MSP IN EXCLUSIVE MODE");  // readers still read
    ASSERT_EQ(locked->error_text(), "") << locked->driver_error();
  }
  const ProcessResult run = run_zarvo(store.run_args({"--threads", "1", "--output", store.output()}));
  holder->commit();
  if (holder->backend() == "sqlite") {
    // The run's journal row is the first write, before any loan: a store
    // locked against every writer is found there, and no loan runs.
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("locked for more than 30 s"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("RUNS"), std::string::npos) << run.err;
    expect_no_output_file(store, "locked store");
    return;
  }
  EXPECT_EQ(run.status, 4) << run.err;
  EXPECT_NE(run.err.find("locked for more than 30 s"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("loan P0001: "), std::string::npos) << "the message names the loan\n" << run.err;
  EXPECT_NE(run.err.find("output incomplete"), std::string::npos) << run.err;
  EXPECT_EQ(unfinished_loans(run.err), (std::vector<std::string>{"P0001", "P0002", "P0003"})) << run.err;
  expect_no_output_file(store, "locked store");
}

// Breaks the store in the middle of a run of `loans` loans: on SQLite a
// page of MSP rows two thirds of the way in is overwritten (the run reads
// the loans page by page), on PostgreSQL the server drops the connection
// that rewrites loan 5.
void break_midway(FailureStore& store, int loans) {
  if (store.connection().backend() == "postgres") {
    store.must(
        "CREATE FUNCTION zarvo_drop_connection() RETURNS trigger AS $$ BEGIN "
        "PERFORM pg_terminate_backend(pg_backend_pid()); RETURN NEW; END $$ LANGUAGE plpgsql");
    store.must("CREATE TRIGGER drop_connection BEFORE UPDATE ON MSP FOR EACH ROW WHEN (NEW.N_PRESTAMO = '" +
               loan(5) + "') EXECUTE FUNCTION zarvo_drop_connection()");
    return;
  }
  std::vector<std::int64_t> leaves;
  {
    auto pages = store.connection().pass_through(
        "SELECT pageno FROM dbstat WHERE name = 'MSP' AND pagetype = 'leaf' ORDER BY path");
    ASSERT_EQ(pages->error_text(), "") << pages->driver_error();
    while (pages->next()) leaves.push_back(std::get<std::int64_t>(pages->value(0)));
  }
  ASSERT_GT(leaves.size(), 6u) << "too few MSP pages for " << loans << " loans";
  store.must("PRAGMA wal_checkpoint(TRUNCATE)");
  std::int64_t page_size = 0;
  {
    auto size = store.connection().pass_through("PRAGMA page_size");
    ASSERT_TRUE(size->next());
    page_size = std::get<std::int64_t>(size->value(0));
  }
  store.close();
  std::fstream file(store.db(), std::ios::in | std::ios::out | std::ios::binary);
  file.seekp((leaves[leaves.size() * 2 / 3] - 1) * page_size);
  const std::string garbage(64, '\xff');
  file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  ASSERT_TRUE(file.good());
}

// Whether the entries go to a file or to standard output: exit 4, output
// incomplete, no file under its name, and every loan that was read either
// is in the output or is named as not finished, never both.
TEST_P(StoreFailureTest, StoreFailingMidRunEndsItAndNamesTheLoansNotFinished) {
  struct Case {
    const char* name;
    bool to_file;
    const char* threads;
  };
  const Case cases[] = {
      {"to a file, 1 thread", true, "1"},
      {"to standard output, 1 thread", false, "1"},
      {"to standard output, 4 threads", false, "4"},
  };
  constexpr int kLoans = 1200;
  for (const Case& c : cases) {
    FailureStore store(GetParam(), kLoans);
    break_midway(store, kLoans);
    if (::testing::Test::HasFatalFailure()) return;
    std::vector<std::string> extra{"--threads", c.threads};
    if (c.to_file) extra.insert(extra.end(), {"--output", store.output()});
    const ProcessResult run = run_zarvo(store.run_args(extra));
    EXPECT_EQ(run.status, 4) << c.name << "\n" << run.err;
    EXPECT_EQ(occurrences(run.err, "output incomplete"), 1u) << c.name << "\n" << run.err;
    expect_no_output_file(store, c.name);

    const std::vector<std::string> unfinished = unfinished_loans(run.err);
    const std::vector<std::string> written = loans_in_output(run.out);
    if (unfinished.empty() && store.db().find("://") == std::string::npos) {
      // Every loan read may have finished before the page after them
      // failed: then only the loans never read are left to name.
      EXPECT_NE(run.err.find(": they were never read"), std::string::npos) << c.name << "\n" << run.err;
      if (c.to_file) continue;
    } else {
      ASSERT_FALSE(unfinished.empty()) << c.name << ": no loan named\n" << run.err;
    }
    // Standard output holds the loans before those not finished; a file
    // that was not written leaves only the list, a run of loans in order.
    std::vector<std::string> read = c.to_file ? std::vector<std::string>{} : written;
    read.insert(read.end(), unfinished.begin(), unfinished.end());
    const int first = c.to_file ? std::stoi(unfinished.front().substr(1)) : 1;
    for (std::size_t i = 0; i < read.size(); ++i)
      ASSERT_EQ(read[i], loan(first + static_cast<int>(i)))
          << c.name << ": the output and the loans not finished must be the loans read, in order\n"
          << run.err;
    const std::size_t loans_read = static_cast<std::size_t>(first - 1) + read.size();
    if (store.db().find("://") != std::string::npos) {
      // The connection dropped while loan 5's rewrite was written, so it
      // did not finish, nor did the loans written with it in one batch.
      EXPECT_NE(std::find(unfinished.begin(), unfinished.end(), loan(5)), unfinished.end()) << run.err;
      if (c.threads == std::string("1")) {
        EXPECT_LE(std::stoi(unfinished.front().substr(1)), 5) << run.err;
      }
      EXPECT_EQ(loans_read, static_cast<std::size_t>(kLoans)) << run.err;
    } else {
      // The loans after the last page read were never read, and say so.
      EXPECT_LT(loans_read, static_cast<std::size_t>(kLoans)) << run.err;
      EXPECT_NE(run.err.find("nor any loan after " + read.back() + ": they were never read"),
                std::string::npos)
          << c.name << "\n"
          << run.err;
    }
  }
}

// The store failing as a whole inside one loan (ZARVO_TEST_STORE_FAILS_IN),
// every loan paged in at once: the loans before it are in the output, it
// and every loan after it are named as not finished, in order, on any
// number of threads. A loan at the front of the window is the one case
// where nothing finished before the failure went out with it.
TEST_P(StoreFailureTest, StoreFailingInsideOneLoanNamesItAndEveryLoanAfterIt) {
  struct Case {
    int failing;  // the loan inside which the store fails
    const char* threads;
    bool to_file;
  };
  const Case cases[] = {
      {1, "1", false},  {1, "4", false},  {1, "4", true},   {2, "1", false},
      {20, "1", false}, {20, "4", false}, {40, "4", false},
  };
  constexpr int kLoans = 40;
  FailureStore store(GetParam(), kLoans);
  for (const Case& c : cases) {
    const std::string what = "store failing in " + loan(c.failing) + ", " + c.threads + " threads" +
                             (c.to_file ? ", to a file" : "");
    std::vector<std::string> extra{"--threads", c.threads};
    if (c.to_file) extra.insert(extra.end(), {"--output", store.output()});
    const ProcessResult run =
        run_zarvo(store.run_args(extra), {{"ZARVO_TEST_STORE_FAILS_IN", loan(c.failing)}});
    EXPECT_EQ(run.status, 4) << what << "\n" << run.err;
    EXPECT_EQ(occurrences(run.err, "output incomplete"), 1u) << what << "\n" << run.err;
    EXPECT_NE(run.err.find("loan " + loan(c.failing) + ": the store failed"), std::string::npos)
        << what << "\n"
        << run.err;
    expect_no_output_file(store, what);
    const std::vector<std::string> unfinished = unfinished_loans(run.err);
    const std::vector<std::string> written =
        c.to_file ? std::vector<std::string>{} : loans_in_output(run.out);
    // One thread runs every loan before the failing one first; on more, the
    // loans of other claims may be left unrun, and are named then.
    const int first_unfinished = c.threads == std::string("1") ? c.failing : 1;
    if (!c.to_file && first_unfinished == c.failing) {
      EXPECT_EQ(written.size(), static_cast<std::size_t>(c.failing - 1)) << what << "\n" << run.out;
    }
    ASSERT_FALSE(unfinished.empty()) << what << ": no loan named\n" << run.err;
    EXPECT_LE(std::stoi(unfinished.front().substr(1)), c.failing) << what << "\n" << run.err;
    EXPECT_GE(std::stoi(unfinished.front().substr(1)), first_unfinished) << what << "\n" << run.err;
    // The output, then the loans not finished: every loan, in order, each once.
    std::vector<std::string> read = written;
    read.insert(read.end(), unfinished.begin(), unfinished.end());
    const int first = c.to_file ? std::stoi(unfinished.front().substr(1)) : 1;
    std::vector<std::string> expected;
    for (int n = first; n <= kLoans; ++n) expected.push_back(loan(n));
    EXPECT_EQ(read, expected) << what << ": the output and the loans not finished must be every loan\n"
                              << run.err;
  }
}

// A write the store refuses (here a trigger on the rewrite of one loan's
// installment) fails the batch it was written in: the run ends with exit 4,
// none of the batch's loans is in the output, none is lost unnamed, and
// once the store takes the write again a new run completes. The batches
// are committed on a thread of their own while the next ones are taken:
// a refusal in the first batch and one after batches went out both end so.
TEST_P(StoreFailureTest, ARefusedWriteEndsTheRunWithItsLoansNotFinished) {
  constexpr int kLoans = 300;
  FailureStore store(GetParam(), kLoans);
  const bool postgres = store.connection().backend() == "postgres";
  if (postgres)
    store.must(
        "CREATE FUNCTION zarvo_refuse() RETURNS trigger AS $$ BEGIN "
        "RAISE EXCEPTION 'refused'; END $$ LANGUAGE plpgsql");
  for (const int refused : {5, 250}) {
    if (postgres) {
      store.must("CREATE TRIGGER refuse BEFORE UPDATE ON MSP FOR EACH ROW WHEN (NEW.N_PRESTAMO = '" +
                 loan(refused) + "') EXECUTE FUNCTION zarvo_refuse()");
    } else {
      store.must("CREATE TRIGGER refuse BEFORE UPDATE ON MSP WHEN NEW.N_PRESTAMO = '" + loan(refused) +
                 "' BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    for (const char* threads : {"1", "4"}) {
      const std::string what = loan(refused) + ", " + threads + " threads";
      const ProcessResult run = run_zarvo(store.run_args({"--threads", threads}));
      EXPECT_EQ(run.status, 4) << what << "\n" << run.err;
      EXPECT_EQ(occurrences(run.err, "output incomplete"), 1u) << run.err;
      EXPECT_NE(run.err.find("loan " + loan(refused) + ": "), std::string::npos) << run.err;
      const std::vector<std::string> written = loans_in_output(run.out);
      std::vector<std::string> read = written;
      const std::vector<std::string> unfinished = unfinished_loans(run.err);
      read.insert(read.end(), unfinished.begin(), unfinished.end());
      // Every loan is paged in at once (fewer than a window's worth): each is
      // written or named.
      ASSERT_EQ(read.size(), static_cast<std::size_t>(kLoans)) << what << "\n" << run.err;
      for (std::size_t i = 0; i < read.size(); ++i)
        ASSERT_EQ(read[i], loan(1 + static_cast<int>(i))) << what << ": in order, each once\n" << run.err;
      EXPECT_NE(std::find(unfinished.begin(), unfinished.end(), loan(refused)), unfinished.end()) << run.err;
      EXPECT_EQ(std::find(written.begin(), written.end(), loan(refused)), written.end()) << run.out;
    }
    store.must(postgres ? "DROP TRIGGER refuse ON MSP" : "DROP TRIGGER refuse");
  }
  const ProcessResult again = run_zarvo(store.run_args({"--threads", "4"}));
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(loans_in_output(again.out).size(), static_cast<std::size_t>(kLoans));
}

// The installment (MSP.CUOTA) of every loan, and how many trace lines name it.
struct LoanWrites {
  double cuota = 0;
  int trace_lines = 0;
};
std::map<std::string, LoanWrites> loan_writes(store::Connection& connection) {
  std::map<std::string, LoanWrites> out;
  connection.scan(Table::MSP, [&](const Row& row) {
    out[std::get<std::string>(row.at(0))].cuota = std::get<double>(row.at(13));
  });
  connection.scan(Table::RRU, [&](const Row& row) {
    const std::string& line = std::get<std::string>(row.at(1));
    constexpr std::string_view kPrefix = "Prestamo ";
    if (line.rfind(kPrefix, 0) == 0)
      ++out[line.substr(kPrefix.size(), line.find(' ', kPrefix.size()) - kPrefix.size())].trace_lines;
  });
  return out;
}

// One loan's installment fails in the middle of a batch while every loan
// rewrites its installment and writes trace lines: the store refuses it (a
// CHECK constraint on PostgreSQL, a trigger on SQLite), or writes no row
// for it, as when another program removed the row (a trigger skips it).
// The run ends naming that loan, with the store's text, and nothing of its
// batch is kept: every loan not finished has neither its installment nor a
// trace line in the store; every loan written has both.
TEST_P(StoreFailureTest, AWriteFailingInTheMiddleOfABatchKeepsNoneOfIt) {
  constexpr int kLoans = 40;
  const std::string failing = loan(20);
  FailureStore store(GetParam(), kLoans);
  const bool postgres = store.connection().backend() == "postgres";
  // Each loan charges interest by days, and traces them.
  store.must("UPDATE CMP SET CPT_INTERES = 'INT'");
  store.must("UPDATE MSP SET MODALIDAD = 'A'");
  ASSERT_TRUE(store.connection().change_setting("MSP:TpCalcInt", "D"));
  store.connection().insert(Table::CPTVAR, Row{"CUO", "Msp:DEBUGzarvo", "1"});
  if (postgres)
    store.must(
        "CREATE FUNCTION zarvo_skip() RETURNS trigger AS $$ BEGIN RETURN NULL; END $$ LANGUAGE plpgsql");

  struct Case {
    std::string what;
    std::string sqlite, postgres;  // make the store fail the write
    std::string undo_sqlite, undo_postgres;
    std::string message;  // after "loan P0020: STORE: "
  };
  const std::string loan_is = "N_PRESTAMO = '" + failing + "'";
  const Case cases[] = {
      {"refused",
       "CREATE TRIGGER failing BEFORE UPDATE ON MSP WHEN NEW." + loan_is +
           " AND NEW.CUOTA > 0 BEGIN SELECT RAISE(ABORT, 'refused'); END",
       "ALTER TABLE MSP ADD CONSTRAINT refused CHECK (NOT (" + loan_is + ") OR CUOTA <= 0)",
       "DROP TRIGGER failing", "ALTER TABLE MSP DROP CONSTRAINT refused", "rewriting MSP: "},
      {"no row written",
       "CREATE TRIGGER failing BEFORE UPDATE ON MSP WHEN NEW." + loan_is +
           " AND NEW.CUOTA > 0 BEGIN SELECT RAISE(IGNORE); END",
       "CREATE TRIGGER failing BEFORE UPDATE ON MSP FOR EACH ROW WHEN (NEW." + loan_is +
           " AND NEW.CUOTA > 0) EXECUTE FUNCTION zarvo_skip()",
       "DROP TRIGGER failing", "DROP TRIGGER failing ON MSP",
       "loan " + failing + ": its MSP row is gone; the installment was not written"},
  };
  for (const Case& c : cases) {
    store.must(postgres ? c.postgres : c.sqlite);
    for (const char* threads : {"1", "4"}) {
      const std::string what = c.what + ", " + threads + " threads";
      const ProcessResult run = run_zarvo(store.run_args({"--threads", threads}));
      EXPECT_EQ(run.status, 4) << what << "\n" << run.err;
      EXPECT_NE(run.err.find("loan " + failing + ": " + store.db() + ": " + c.message), std::string::npos)
          << what << "\n"
          << run.err;
      const std::vector<std::string> written = loans_in_output(run.out);
      const std::vector<std::string> unfinished = unfinished_loans(run.err);
      ASSERT_EQ(written.size() + unfinished.size(), static_cast<std::size_t>(kLoans)) << what << "\n"
                                                                                      << run.err;
      EXPECT_NE(std::find(unfinished.begin(), unfinished.end(), failing), unfinished.end()) << run.err;
      const std::map<std::string, LoanWrites> stored = loan_writes(store.connection());
      for (const std::string& n : written) {
        EXPECT_GT(stored.at(n).cuota, 0.0) << what << ": " << n << " was written: its installment is kept";
        EXPECT_GT(stored.at(n).trace_lines, 0)
            << what << ": " << n << " was written: its trace lines are kept";
      }
      for (const std::string& n : unfinished) {
        EXPECT_EQ(stored.at(n).cuota, 0.0)
            << what << ": " << n << " did not finish: nothing of its batch is kept";
        EXPECT_EQ(stored.at(n).trace_lines, 0)
            << what << ": " << n << " did not finish: nothing of its batch is kept";
      }
      store.must("UPDATE MSP SET CUOTA = 0");
      store.must("DELETE FROM RRU");
    }
    store.must(postgres ? c.undo_postgres : c.undo_sqlite);
  }
}

// A loan type that cannot be read fails every loan of that type: one by
// one, each message names its loan, and the run goes on to exit 3. On
// SQLite the type's key column is declared with a collation no connection
// has, so that every lookup of a type fails while the schema still checks
// out; PostgreSQL offers no such way to fail a read of a sound table.
TEST_P(StoreFailureTest, EveryFailedLoanIsNamed) {
  FailureStore store(GetParam(), 3);
  if (store.connection().backend() != "sqlite") GTEST_SKIP() << "no way to make CMP unreadable here";
  store.must("PRAGMA writable_schema = ON");
  store.must(
      "UPDATE sqlite_master SET sql = replace(sql, 'CODIGO TEXT', 'CODIGO TEXT COLLATE zarvo_missing') "
      "WHERE name = 'CMP'");
  store.must("PRAGMA writable_schema = OFF");
  store.close();
  const ProcessResult run = run_zarvo(store.run_args({"--threads", "2", "--output", store.output()}));
  EXPECT_EQ(run.status, 3) << run.err;
  EXPECT_EQ(occurrences(run.err, "zarvo: loan  "), 0u) << "a message without its loan\n" << run.err;
  for (int n = 1; n <= 3; ++n)
    EXPECT_EQ(occurrences(run.err, "zarvo: loan " + loan(n) + " failed: "), 1u) << loan(n) << "\n" << run.err;
  EXPECT_EQ(read_file(store.output()), "empleado,n_prestamo,concepto,valor\n");
}

INSTANTIATE_TEST_SUITE_P(Backends, StoreFailureTest,
                         ::testing::ValuesIn(store::test_support::store_factories()),
                         [](const ::testing::TestParamInfo<StoreFactory>& info) { return info.param.name; });

}  // namespace
}  // namespace zarvo::testing
