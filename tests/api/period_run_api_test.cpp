// The engine's API as a payroll application embeds it: a period run through
// zarvo::Store delivers, loan by loan in N_PRESTAMO order, exactly what
// `zarvo run` writes, with each loan's outcome as a value; explain gives the
// same loan's steps and entries; every failure is a zarvo::Error of the
// kind it is, and the caller's own exceptions come back as they were.
// Linked with the shared engine: only what it exports is used.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "datalib/record_codec.h"
#include "store/schema.h"
#include "tests/store/store_factories.h"
#include "tests/support/loan_scenario.h"
#include "tests/support/store_rows.h"
#include "tests/support/process.h"
#include "zarvo/zarvo.h"

namespace zarvo::testing {
namespace {

constexpr auto kEmpleado = store::column_index(Table::MSP, "EMPLEADO");

MSP loan(std::string_view key) { return LoanScenario::undue_msp(key); }

// Two loans that run, one whose employee is missing (not run) and one whose
// balance does not fit a stored real (failed), stored out of their order.
StoreRows small_store() {
  StoreRows rows = fortnight_march();
  rows.add(Table::VSV, {{"MSP:TpCalcInt", "N", "", ""}});
  rows += loan_with_balance(loan("D-GOOD"), 5000.0);
  rows += loan_with_balance(loan("A-GOOD"), 800.0);
  Row no_employee = datalib::msp_row(loan("B-NO-EMP"), "T");
  no_employee.at(kEmpleado).emplace<std::monostate>();  // NULL
  rows.add(Table::MSP, {no_employee});
  rows += loan_with_balance(loan("C-SALDO"), 1e300);
  return rows;
}

RunRequest march(std::size_t threads = 1) {
  RunRequest request;
  request.period = "MARCH";
  request.payroll_type = "QUIN";
  request.threads = threads;
  return request;
}

// The entries as zarvo run's CSV writes them (the texts here need no quotes).
std::string csv_of(const std::vector<LoanResult>& loans) {
  std::string csv = "empleado,n_prestamo,concepto,valor\n";
  for (const LoanResult& l : loans)
    for (const Entry& e : l.entries)
      csv += e.employee + "," + e.loan + "," + e.concept_code + "," + amount_text(e.amount) + "\n";
  return csv;
}

class PeriodRunApiTest : public store::test_support::EveryBackend {};

TEST_P(PeriodRunApiTest, DeliversInLoanOrderWhatZarvoRunWritesWithEachLoansOutcome) {
  const FixtureStore fixture(GetParam(), small_store());
  const ProcessResult cli =
      run_zarvo({"run", "--db", fixture.db(), "--period", "MARCH", "--payroll-type", "QUIN"});
  ASSERT_EQ(cli.status, 3) << cli.err;

  struct Expected {
    const char* loan;
    LoanStatus status;
    const char* field;
    const char* step;
    const char* reason_has;
  };
  const Expected expected[] = {
      {"A-GOOD", LoanStatus::Ran, "", "", ""},
      {"B-NO-EMP", LoanStatus::Rejected, "MSP.EMPLEADO", "reading MSP.EMPLEADO", "blank"},
      {"C-SALDO", LoanStatus::Failed, "", "reading SALDO.SALDO", "out of range"},
      {"D-GOOD", LoanStatus::Ran, "", "", ""},
  };
  Store store = Store::open(fixture.db(), Access::ReadWrite);
  for (std::size_t threads : {1, 4}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    std::vector<LoanResult> loans;
    const RunSummary summary =
        store.run_period(march(threads), [&](const LoanResult& l) { loans.push_back(l); });
    EXPECT_EQ(csv_of(loans), cli.out);
    ASSERT_EQ(loans.size(), std::size(expected));
    for (std::size_t i = 0; i < loans.size(); ++i) {
      const Expected& e = expected[i];
      EXPECT_EQ(loans[i].loan, e.loan);
      EXPECT_EQ(loans[i].status, e.status) << e.loan;
      EXPECT_EQ(loans[i].field, e.field) << e.loan;
      EXPECT_EQ(loans[i].step, e.step) << e.loan;
      EXPECT_NE(loans[i].reason.find(e.reason_has), std::string::npos) << e.loan << ": " << loans[i].reason;
      EXPECT_EQ(loans[i].entries.empty(), e.status != LoanStatus::Ran) << e.loan;
      // What zarvo run tells of the loan is its message.
      if (e.status != LoanStatus::Ran) {
        EXPECT_NE(cli.err.find(loans[i].message), std::string::npos) << e.loan << ": " << loans[i].message;
      }
    }
    EXPECT_EQ(summary.loans_run, 2u);
    EXPECT_EQ(summary.loans_rejected, 1u);
    EXPECT_EQ(summary.loans_failed, 1u);
    EXPECT_FALSE(summary.ended);
    std::size_t entries = 0;
    for (const LoanResult& l : loans) entries += l.entries.size();
    EXPECT_EQ(summary.entries, entries);
  }
}

TEST_P(PeriodRunApiTest, ExplainsALoanAsTheRunComputesItWritingNothing) {
  const FixtureStore fixture(GetParam(), small_store());
  std::vector<LoanResult> ran;
  Store::open(fixture.db(), Access::ReadWrite).run_period(march(), [&](const LoanResult& l) {
    ran.push_back(l);
  });
  ASSERT_EQ(ran.size(), 4u);

  Store store = Store::open(fixture.db(), Access::ReadOnly);
  for (const LoanResult& run : ran) {
    const Explanation explained = store.explain_loan("MARCH", "QUIN", run.loan);
    SCOPED_TRACE(run.loan);
    EXPECT_EQ(explained.result.status, run.status);
    EXPECT_EQ(explained.result.field, run.field);
    EXPECT_EQ(explained.result.step, run.step);
    EXPECT_EQ(csv_of({explained.result}), csv_of({run}));
    EXPECT_EQ(explained.period_from, "2021-03-01");
    EXPECT_EQ(explained.period_to, "2021-03-15");
    EXPECT_EQ(explained.days_in_period, 15.0);
    if (run.status == LoanStatus::Ran) {
      EXPECT_FALSE(explained.steps.empty());
    }
  }
  // What zarvo explain prints is made of the same steps.
  const Explanation good = store.explain_loan("MARCH", "QUIN", "A-GOOD");
  const ProcessResult cli = run_zarvo(
      {"explain", "--db", fixture.db(), "--period", "MARCH", "--payroll-type", "QUIN", "--loan", "A-GOOD"});
  ASSERT_EQ(cli.status, 0) << cli.err;
  for (const ExplainStep& step : good.steps)
    EXPECT_NE(cli.out.find(step.name + ": " + step.detail), std::string::npos) << step.name;
}

TEST_P(PeriodRunApiTest, EveryFailureIsAnErrorOfItsKind) {
  const FixtureStore fixture(GetParam(), small_store());
  const auto ignore = [](const LoanResult&) {};
  RunRequest unknown_period = march();
  unknown_period.period = "APRIL";
  RunRequest unknown_loan = march();
  unknown_loan.loans = {"Z-NONE"};
  RunRequest no_period = march();
  no_period.period.clear();
  RunRequest too_many_threads = march(1025);
  struct Case {
    const char* what;
    std::function<void()> call;
    ErrorKind kind;
    const char* message_has;
  };
  const Case cases[] = {
      {"a store that is not there", [&] { Store::open(fixture.db() + ".missing"); }, ErrorKind::CannotStart,
       ""},
      {"a run on a store opened read only", [&] { Store::open(fixture.db()).run_period(march(), ignore); },
       ErrorKind::InvalidRequest, "ReadWrite"},
      {"an unknown period",
       [&] { Store::open(fixture.db(), Access::ReadWrite).run_period(unknown_period, ignore); },
       ErrorKind::CannotStart, "APRIL"},
      {"an unknown loan",
       [&] { Store::open(fixture.db(), Access::ReadWrite).run_period(unknown_loan, ignore); },
       ErrorKind::CannotStart, "Z-NONE"},
      {"no period", [&] { Store::open(fixture.db(), Access::ReadWrite).run_period(no_period, ignore); },
       ErrorKind::InvalidRequest, "period"},
      {"too many threads",
       [&] { Store::open(fixture.db(), Access::ReadWrite).run_period(too_many_threads, ignore); },
       ErrorKind::InvalidRequest, "1024"},
      {"explaining an unknown loan",
       [&] { Store::open(fixture.db()).explain_loan("MARCH", "QUIN", "Z-NONE"); }, ErrorKind::CannotStart,
       "Z-NONE"},
      {"a run started from a run's own callback",
       [&] {
         Store::open(fixture.db(), Access::ReadWrite).run_period(march(), [&](const LoanResult&) {
           Store::open(fixture.db(), Access::ReadWrite).run_period(march(), ignore);
         });
       },
       ErrorKind::InvalidRequest, "inside a callback"},
      {"an explanation asked from a run's callback",
       [&] {
         Store::open(fixture.db(), Access::ReadWrite).run_period(march(), [&](const LoanResult& l) {
           Store::open(fixture.db()).explain_loan("MARCH", "QUIN", l.loan);
         });
       },
       ErrorKind::InvalidRequest, "inside a callback"},
      {"a Store moved from",
       [&] {
         Store store = Store::open(fixture.db());
         Store taken = std::move(store);
         store.explain_loan("MARCH", "QUIN", "A-GOOD");
       },
       ErrorKind::InvalidRequest, "moved"},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.what << ": no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.what << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message_has), std::string::npos) << c.what << ": " << e.what();
    }
  }
}

TEST_P(PeriodRunApiTest, TheCallersExceptionsAndStopsEndTheRunAndTheStoreStaysUsable) {
  const FixtureStore fixture(GetParam(), small_store());
  Store store = Store::open(fixture.db(), Access::ReadWrite);
  struct Refused {
    std::string loan;
  };
  try {
    store.run_period(march(4), [](const LoanResult& l) {
      if (l.loan == "B-NO-EMP") throw Refused{l.loan};
    });
    ADD_FAILURE() << "the sink's exception was lost";
  } catch (const Refused& r) {
    EXPECT_EQ(r.loan, "B-NO-EMP");
  }

  // A progress callback that says stop ends the run early, told in the
  // summary. Loans under way still finish and come, but no page of loans
  // is read once the run saw it: a run holds at most 16384 loans in flight,
  // and the first progress comes before the first 16384 are delivered, so of
  // 80,000 loans at most twice that come.
  const store::test_support::TempDir dir;
  const std::string demo = dir.file("demo.db");
  ASSERT_EQ(run_zarvo({"demo", "--db", demo, "--loans", "80000"}).status, 0);
  RunRequest stopping;
  stopping.period = "2021-02-2";
  stopping.payroll_type = "QUIN";
  std::size_t delivered = 0;
  stopping.progress = [&](std::size_t, std::size_t) { return false; };
  const RunSummary stopped =
      Store::open(demo, Access::ReadWrite).run_period(stopping, [&](const LoanResult&) { ++delivered; });
  EXPECT_TRUE(stopped.ended);
  EXPECT_LE(delivered, 2 * 16384u);
  EXPECT_EQ(delivered,
            stopped.loans_run + stopped.loans_rejected + stopped.loans_failed + stopped.loans_ledger_failed);

  std::size_t loans = 0;
  const RunSummary whole = store.run_period(march(), [&](const LoanResult&) { ++loans; });
  EXPECT_EQ(loans, 4u);
  EXPECT_FALSE(whole.ended);
}

TEST_P(PeriodRunApiTest, APeriodWhoseRunWasClosedRunsAgainOnlyWhenForced) {
  const FixtureStore fixture(GetParam(), small_store());
  const store::test_support::TempDir dir;
  const std::string entries = dir.file("entries.csv");
  const ProcessResult run = run_zarvo(
      {"run", "--db", fixture.db(), "--period", "MARCH", "--payroll-type", "QUIN", "--output", entries});
  ASSERT_EQ(run.status, 3) << run.err;
  const ProcessResult close = run_zarvo({"close", "--db", fixture.db(), "--run", "1", "--entries", entries});
  ASSERT_EQ(close.status, 0) << close.err;

  Store store = Store::open(fixture.db(), Access::ReadWrite);
  std::size_t loans = 0;
  try {
    store.run_period(march(), [&](const LoanResult&) { ++loans; });
    ADD_FAILURE() << "a closed period ran again";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::CannotStart) << e.what();
    EXPECT_NE(std::string(e.what()).find("is closed"), std::string::npos) << e.what();
  }
  EXPECT_EQ(loans, 0u);
  RunRequest forced = march();
  forced.force = true;
  store.run_period(forced, [&](const LoanResult&) { ++loans; });
  EXPECT_EQ(loans, 4u);
}

// A run through the API leaves its RUNS row as zarvo run does, with the
// digest of the CSV zarvo run writes: a close takes the run with that CSV,
// and one that ended early is journaled as failed, which no close takes.
TEST_P(PeriodRunApiTest, ARunIsJournaledSoThatACloseTakesIt) {
  struct Case {
    const char* name;
    bool stopped;        // the progress callback ends the run
    const char* status;  // RUNS.STATUS
    int close_status;    // of zarvo close --entries with the loans' CSV
  };
  const Case cases[] = {
      {"whole", false, "completed", 0},
      {"stopped", true, "failed", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FixtureStore fixture(GetParam(), small_store());
    const store::test_support::TempDir dir;
    std::vector<LoanResult> loans;
    RunRequest request = march();
    if (c.stopped) request.progress = [](std::size_t, std::size_t) { return false; };
    const RunSummary summary =
        Store::open(fixture.db(), Access::ReadWrite).run_period(request, [&](const LoanResult& l) {
          loans.push_back(l);
        });
    EXPECT_EQ(summary.ended, c.stopped);
    EXPECT_EQ(summary.run_id, 1) << "run id";
    EXPECT_EQ(summary.closable, !c.stopped);

    const ProcessResult runs = run_zarvo({"runs", "--db", fixture.db(), "--format", "tsv"});
    ASSERT_EQ(runs.status, 0) << runs.err;
    std::istringstream rows(runs.out);
    std::string header, row;
    std::getline(rows, header);
    ASSERT_TRUE(std::getline(rows, row)) << "no journal row: " << runs.out;
    EXPECT_EQ(row.rfind("1\t" + std::string(c.status) + "\tMARCH\tQUIN\t", 0), 0u)
        << "expected status " << c.status << ", got row " << row;
    if (!c.stopped) {
      EXPECT_NE(row.find("\t" + summary.entries_sha256 + "\t"), std::string::npos)
          << "digest " << summary.entries_sha256 << " not in " << row;
    }

    const std::string entries = dir.file("entries.csv");
    {
      std::ofstream out(entries, std::ios::binary);
      out << csv_of(loans);
    }
    const ProcessResult close =
        run_zarvo({"close", "--db", fixture.db(), "--run", "1", "--entries", entries});
    EXPECT_EQ(close.status, c.close_status) << close.out << close.err;
  }
}

// Runs in one process take turns: the module's record buffers, GLO:TAB_N
// and the stop-message handlers are per process, so two runs at once on
// two stores with the same loan numbers could take each other's entries.
TEST(PeriodRunApiTurnsTest, RunsFromSeveralThreadsEachGetTheirOwnLoans) {
  const store::test_support::TempDir dir;
  std::string db[2], expected[2];
  for (int t = 0; t < 2; ++t) {
    // Two demo stores: the same loan numbers, and one loan more in the second.
    db[t] = dir.file("demo-" + std::to_string(t) + ".db");
    ASSERT_EQ(run_zarvo({"demo", "--db", db[t], "--loans", t == 0 ? "2000" : "2001"}).status, 0);
    const ProcessResult run =
        run_zarvo({"run", "--db", db[t], "--period", "2021-02-2", "--payroll-type", "QUIN"});
    ASSERT_EQ(run.status, 0) << run.err;
    expected[t] = run.out;
  }
  ASSERT_NE(expected[0], expected[1]);
  constexpr int kRounds = 3;
  std::string got[2][kRounds];
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&, t] {
      Store store = Store::open(db[t], Access::ReadWrite);
      RunRequest request;
      request.period = "2021-02-2";
      request.payroll_type = "QUIN";
      request.threads = 4;
      for (int round = 0; round < kRounds; ++round) {
        std::vector<LoanResult> loans;
        store.run_period(request, [&](const LoanResult& l) { loans.push_back(l); });
        got[t][round] = csv_of(loans);
      }
    });
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 2; ++t)
    for (int round = 0; round < kRounds; ++round)
      EXPECT_TRUE(got[t][round] == expected[t])
          << "store " << t + 1 << ", round " << round + 1 << ": " << got[t][round].size()
          << " bytes of entries, zarvo run wrote " << expected[t].size();
}

// A ledger statement that fails for every loan (SQLite: a column computed
// from REFERENCIA as JSON fails on every row the statement reads, while the
// run's own load of the ledger still works): Stop ends the run at the first,
// Continue runs each loan without its pending rows, as zarvo run does.
TEST(PeriodRunApiLedgerTest, AFailedLedgerStatementStopsTheRunOrGoesOnAsAsked) {
  constexpr int kLoans = 6;
  FixtureStore fixture(pending_ledger_loans(kLoans, [](int) { return 1000.0; }));
  fixture.must(kBreakLedger);

  struct Case {
    OnLedgerFailure policy;
    const char* option;
    int zarvo_run_status;
  };
  for (const Case& k :
       {Case{OnLedgerFailure::Stop, "stop", 4}, Case{OnLedgerFailure::Continue, "continue", 3}}) {
    SCOPED_TRACE(k.option);
    const ProcessResult cli = run_zarvo({"run", "--db", fixture.db(), "--period", "2021-03", "--payroll-type",
                                         "MENS", "--threads", "1", "--on-sql-error", k.option});
    ASSERT_EQ(cli.status, k.zarvo_run_status) << cli.err;
    RunRequest request;
    request.period = "2021-03";
    request.payroll_type = "MENS";
    request.threads = 1;
    request.on_ledger_failure = k.policy;
    std::vector<LoanResult> loans;
    const RunSummary summary =
        Store::open(fixture.db(), Access::ReadWrite).run_period(request, [&](const LoanResult& l) {
          loans.push_back(l);
        });
    // zarvo run writes its CSV header with the first loan it writes.
    EXPECT_EQ(loans.empty() ? std::string() : csv_of(loans), cli.out);
    EXPECT_EQ(summary.ended, k.policy == OnLedgerFailure::Stop);
    if (k.policy == OnLedgerFailure::Continue) {
      EXPECT_EQ(loans.size(), std::size_t{kLoans});
      EXPECT_EQ(summary.loans_ledger_failed, std::size_t{kLoans});
      for (const LoanResult& l : loans) EXPECT_TRUE(l.ledger_statement_failed) << l.loan;
    } else {
      EXPECT_LT(loans.size(), std::size_t{kLoans});
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, PeriodRunApiTest,
                         ::testing::ValuesIn(store::test_support::store_factories()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace zarvo::testing
