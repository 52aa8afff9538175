// zarvo close as a user meets it, on every store: what a close moves (the
// installment off the balance, the dates forward), that a run and a period
// are closed once, what is refused with nothing changed, the undo, and a
// store failing halfway through a close.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/engine/close_fixture.h"
#include "zarvo/close_command.h"

namespace zarvo::testing {
namespace {

class CloseTest : public store::test_support::EveryBackend {};

// L1 pays its installment, interest and charge; L2 its installment only;
// L3 an installment capped at its balance; L4 has nothing to pay.
void add_four_loans(CloseStore& store) {
  store.add_loan("L1", 1000);
  store.add_loan("L2", 1000, 0, 0);
  store.add_loan("L3", 250);
  store.add_loan("L4", 0);
}

// After the close of 1 to 15 February, by hand: the installment comes off
// the balance (interest and charge never do), the last deduction is the
// period's end, the last interest its cut-off (15 February, 15 days).
TEST_P(CloseTest, AClosedPeriodsBalancesAndDatesFollowTheRules) {
  struct Case {
    const char* loan;
    double balance;
    const char* last_deduction;
    const char* last_interest;
  };
  const Case cases[] = {
      {"L1", 600, "2021-02-15", "2021-02-15"},  // 1,000 - 400; interest 10 and charge 0.18 posted
      {"L2", 600, "2021-02-15", "2021-01-31"},  // no interest posted: its date stays
      {"L3", 0, "2021-02-15", "2021-02-15"},    // 250 capped at the balance; interest 3
      {"L4", 0, "2021-01-31", "2021-01-31"},    // nothing posted: nothing moves
  };
  for (const char* format : {"csv", "json"}) {
    CloseStore store(GetParam());
    add_four_loans(store);
    const std::string entries = store.file(std::string("entries.") + format);
    const std::int64_t run = store.run("2021-02-1", entries, {"--format", format});
    const ProcessResult r = store.close(run, entries);
    ASSERT_EQ(r.status, 0) << format << ": " << r.err;
    EXPECT_TRUE(contains(r.out, "3 loans, 3 balances reduced")) << r.out;
    for (const Case& c : cases) {
      EXPECT_DOUBLE_EQ(store.balance(c.loan), c.balance) << format << " " << c.loan;
      EXPECT_EQ(store.msp_text(c.loan, "F_ULT_DSCTO"), c.last_deduction) << format << " " << c.loan;
      EXPECT_EQ(store.msp_text(c.loan, "F_ULT_INT"), c.last_interest) << format << " " << c.loan;
    }
    const auto closes = store.closes();
    ASSERT_EQ(closes.size(), 1u) << format;
    EXPECT_EQ(closes[0].run_id, run);
    EXPECT_EQ(closes[0].status, "closed");
    EXPECT_EQ(closes[0].period, "2021-02-1");
    const std::string user = run_process("id", {"-un"}).out;
    EXPECT_EQ(closes[0].closed_by, user.substr(0, user.find('\n')));
    EXPECT_FALSE(closes[0].closed_at.empty());
    // Every change with its before and after, as rows of the close: 3
    // balances, 3 deduction dates, 2 interest dates.
    const auto changes = store.close_changes(closes[0].id);
    ASSERT_EQ(changes.size(), 8u) << format;
    EXPECT_EQ(changes[0], "1|L1|SALDO.SALDO|CUO|1000|600") << format;
    EXPECT_EQ(changes[1], "2|L1|MSP.F_ULT_DSCTO||2021-01-31|2021-02-15") << format;
    EXPECT_EQ(changes[7], "8|L3|MSP.F_ULT_INT||2021-01-31|2021-02-15") << format;
    EXPECT_TRUE(closes[0].changes.empty()) << closes[0].changes;
  }
}

// A run is closed once; its period cannot be closed again or run again
// without --force, and --force says what it repeats.
TEST_P(CloseTest, ClosingOrRunningAClosedPeriodAgainIsRefused) {
  CloseStore store(GetParam());
  add_four_loans(store);
  const std::string first = store.file("first.csv");
  const std::int64_t run = store.run("2021-02-1", first);
  ASSERT_EQ(store.close(run, first).status, 0);
  const auto closed = store.content();

  const ProcessResult again = store.close(run, first);
  EXPECT_EQ(again.status, 3) << again.err;
  EXPECT_TRUE(contains(again.err, "run " + std::to_string(run) + " is closed already")) << again.err;
  const ProcessResult forced_again = store.close(run, first, {"--force"});
  EXPECT_EQ(forced_again.status, 3) << "a run is never closed twice: " << forced_again.err;

  const std::string second = store.file("second.csv");
  const ProcessResult rerun = run_zarvo(
      {"run", "--db", store.db(), "--period", "2021-02-1", "--payroll-type", "QUIN", "--output", second});
  EXPECT_EQ(rerun.status, 2) << rerun.err;
  EXPECT_TRUE(contains(rerun.err, "is closed (run " + std::to_string(run))) << rerun.err;
  EXPECT_EQ(payroll::read_runs(store.connection()).size(), 1u) << "a refused run is not journaled";
  EXPECT_EQ(store.content(), closed);

  const ProcessResult forced_rerun = run_zarvo({"run", "--db", store.db(), "--period", "2021-02-1",
                                                "--payroll-type", "QUIN", "--output", second, "--force"});
  EXPECT_EQ(forced_rerun.status, 0) << forced_rerun.err;
  EXPECT_TRUE(contains(forced_rerun.err, "running it again repeats deductions already taken"))
      << forced_rerun.err;
  const std::int64_t forced_run = payroll::read_runs(store.connection()).back().id;
  ASSERT_NE(forced_run, run);
  const ProcessResult period_closed = store.close(forced_run, second);
  EXPECT_EQ(period_closed.status, 3) << period_closed.err;
  EXPECT_TRUE(contains(period_closed.err, "is closed already by run " + std::to_string(run)))
      << period_closed.err;
  EXPECT_EQ(store.content(), closed) << "refused closes change nothing";
  EXPECT_EQ(store.closes().size(), 1u);

  // Forced, the second run's installments come off again: 600 - 400.
  const ProcessResult forced = store.close(forced_run, second, {"--force"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_TRUE(contains(forced.err, "--force")) << forced.err;
  EXPECT_DOUBLE_EQ(store.balance("L1"), 200);
  ASSERT_EQ(store.closes().size(), 2u);
  EXPECT_TRUE(store.closes()[1].forced);
}

// Which runs' loans can meet: the rule the re-run warning, the closed-period
// refusal and the close apply to shard runs.
TEST(ShardsOverlap, AWholeRunMeetsEveryRunShardsOfOneCountOnlyThemselves) {
  struct Case {
    const char* a;
    const char* b;
    bool overlap;
  } const cases[] = {
      {"", "", true},        {"", "2/3", true},     {"2/3", "", true},
      {"1/3", "1/3", true},  {"1/3", "2/3", false}, {"3/3", "2/3", false},
      {"1/2", "1/3", true},  {"2/4", "1/2", true},  // other counts may share loans
      {"junk", "1/3", true},                        // a text no run writes never means fewer checks
  };
  for (const Case& c : cases)
    EXPECT_EQ(payroll::shards_overlap(c.a, c.b), c.overlap) << "'" << c.a << "' and '" << c.b << "'";
}

// Hosts that share a period each run and close their own shard: closing one
// shard's run does not stop another shard from running or closing, but the
// same shard, or the whole period, is refused as closed.
TEST_P(CloseTest, EachShardOfAPeriodIsRunAndClosedOnItsOwn) {
  CloseStore store(GetParam());
  add_four_loans(store);
  std::vector<std::int64_t> runs;
  for (const char* shard : {"1/2", "2/2"}) {
    const std::string out = store.file(std::string("shard-") + shard[0] + ".csv");
    const std::int64_t run = store.run("2021-02-1", out, {"--shard", shard});
    const ProcessResult r = store.close(run, out);
    ASSERT_EQ(r.status, 0) << shard << ": " << r.err;
    EXPECT_FALSE(contains(r.err, "--force")) << r.err;
    runs.push_back(run);
  }
  ASSERT_EQ(store.closes().size(), 2u);
  // Every loan closed once: as the whole period's close leaves them.
  EXPECT_DOUBLE_EQ(store.balance("L3"), 0);
  const auto closed = store.content();
  for (const char* again : {"1/2", ""}) {
    std::vector<std::string> extra;
    if (*again) extra = {"--shard", again};
    const std::int64_t refused = store.run("2021-02-1", store.file("again.csv"), extra, 2);
    EXPECT_EQ(refused, runs.back()) << "a refused run is not journaled: " << again;
  }
  EXPECT_EQ(store.content(), closed);
}

// What is refused leaves every table as it was and CLOSES without a row.
TEST_P(CloseTest, RefusedClosesChangeNothing) {
  struct Case {
    const char* name;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {"failed run", 3, "is failed, not completed"},
      {"not its output", 3, "is not the output of run"},
      {"no such run", 2, "no run 99"},
      {"loan changed since the run", 3, "loan L2 changed since the run"},
      {"balance below the installment", 3, "loan L1: installment 400 exceeds the balance 300"},
      {"no store", 2, ""},
      {"entries a folder", 3, "cannot read the entries file"},
      {"entries not there", 3, "cannot read the entries file"},
  };
  for (const Case& c : cases) {
    CloseStore store(GetParam());
    add_four_loans(store);
    const std::string entries = store.file("entries.csv");
    std::int64_t run = store.run("2021-02-1", entries);
    std::string db = store.db();
    const std::string name = c.name;
    if (name == "failed run") run = store.run("2021-02-2", "/dev/full", {}, 5);
    if (name == "not its output") {
      std::ofstream(entries, std::ios::app) << "EL4,L4,CUO,1\n";  // would close L4 too
    }
    if (name == "no such run") run = 99;
    if (name == "loan changed since the run")
      store.must("UPDATE MSP SET F_ULT_DSCTO = '2021-02-15' WHERE N_PRESTAMO = 'L2'");
    if (name == "balance below the installment")
      store.must("UPDATE SALDO SET SALDO = 300 WHERE N_PRESTAMO = 'L1'");
    if (name == "no store") db = store.file("missing.db");
    std::string given = entries;
    if (name == "entries a folder") std::filesystem::create_directory(given = store.file("folder"));
    if (name == "entries not there") given = store.file("missing.csv");
    const auto before = store.content();
    const ProcessResult r =
        run_zarvo({"close", "--db", db, "--run", std::to_string(run), "--entries", given});
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
    EXPECT_TRUE(contains(r.err, c.message)) << c.name << ": " << r.err;
    EXPECT_EQ(store.content(), before) << c.name;
    EXPECT_TRUE(store.closes().empty()) << c.name;
  }
}

// A loan changed since the run is closed with --force, which says so.
TEST_P(CloseTest, ForceClosesALoanChangedSinceTheRun) {
  CloseStore store(GetParam());
  add_four_loans(store);
  const std::string entries = store.file("entries.csv");
  const std::int64_t run = store.run("2021-02-1", entries);
  store.must("UPDATE MSP SET F_ULT_DSCTO = '2021-02-15' WHERE N_PRESTAMO = 'L2'");
  const ProcessResult r = store.close(run, entries, {"--force"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "--force: loan L2 changed since the run")) << r.err;
  EXPECT_DOUBLE_EQ(store.balance("L2"), 600);
}

// Standard error goes to a file while it lives; what reached it is read
// back once it is gone.
class StderrCaught {
 public:
  explicit StderrCaught(const std::string& path) : path_(path), saved_(::dup(STDERR_FILENO)) {
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(file, STDERR_FILENO);
    ::close(file);
  }
  ~StderrCaught() { restore(); }
  StderrCaught(const StderrCaught&) = delete;
  StderrCaught& operator=(const StderrCaught&) = delete;
  std::string text() {
    restore();
    std::ifstream in(path_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  std::string path_;
  int saved_;
};

// Through the API a close and its undo tell their progress and what
// --force lets through to the caller's callbacks, and write nothing to
// the terminal themselves.
TEST_P(CloseTest, CloseAndUndoTellTheirCallerAndPrintNothing) {
  struct Case {
    const char* name;
    bool change_l2;      // L2's last deduction moved to the period's end since the run
    const char* notice;  // what the close tells; empty: nothing
  };
  const Case cases[] = {
      {"a plain close", false, ""},
      {"a close forced past a changed loan", true, "--force: loan L2 changed since the run ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CloseStore store(GetParam());
    add_four_loans(store);
    const std::string entries = store.file("entries.csv");
    const std::int64_t run = store.run("2021-02-1", entries);
    if (c.change_l2) store.must("UPDATE MSP SET F_ULT_DSCTO = '2021-02-15' WHERE N_PRESTAMO = 'L2'");
    std::vector<std::string> notices;
    std::vector<std::size_t> progress;
    payroll::CloseOptions options;
    options.db = store.db();
    options.run = run;
    options.entries = entries;
    options.force = true;
    options.notice = [&](const std::string& text) { notices.push_back(text); };
    options.progress = [&](std::size_t done, std::size_t) { progress.push_back(done); };
    StderrCaught caught(store.file("close.err"));
    const payroll::CloseOutcome closed = payroll::close_or_undo(options);
    std::vector<std::size_t> undo_progress;
    payroll::CloseOptions undo;
    undo.db = store.db();
    undo.undo = closed.close_id;
    undo.progress = [&](std::size_t done, std::size_t) { undo_progress.push_back(done); };
    payroll::close_or_undo(undo);
    const std::string printed = caught.text();

    EXPECT_EQ(printed, "") << "the engine printed";
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), closed.loans) << "the close's progress ends at its loans";
    ASSERT_FALSE(undo_progress.empty());
    EXPECT_GT(undo_progress.back(), 0u) << "the undo's progress counts its changes";
    if (*c.notice == 0) {
      EXPECT_TRUE(notices.empty()) << (notices.empty() ? "" : notices.front());
    } else {
      ASSERT_EQ(notices.size(), 1u);
      EXPECT_TRUE(notices[0].starts_with(c.notice)) << "expected " << c.notice << "..., got " << notices[0];
      EXPECT_FALSE(notices[0].ends_with("\n")) << notices[0];
    }
  }
}

// An undo puts the before values back and lets the run be closed again;
// only the latest close can be undone, and only once.
TEST_P(CloseTest, UndoRestoresTheValuesBeforeTheClose) {
  CloseStore store(GetParam());
  add_four_loans(store);
  const std::string entries = store.file("entries.csv");
  const std::int64_t run = store.run("2021-02-1", entries);
  const auto before = store.content();
  ASSERT_EQ(store.close(run, entries).status, 0);
  const std::int64_t first_close = store.closes().back().id;

  // A later close of the next period stands in the way.
  const std::string next = store.file("next.csv");
  const std::int64_t next_run = store.run("2021-02-2", next);
  ASSERT_EQ(store.close(next_run, next).status, 0);
  const ProcessResult not_latest = store.undo(first_close);
  EXPECT_EQ(not_latest.status, 3) << not_latest.err;
  EXPECT_TRUE(contains(not_latest.err, "only the latest close can be undone")) << not_latest.err;
  ASSERT_EQ(store.undo(store.closes().back().id).status, 0);

  const ProcessResult undone = store.undo(first_close);
  ASSERT_EQ(undone.status, 0) << undone.err;
  const std::vector<std::string> tables_but_closes = store.content_but_closes();
  EXPECT_EQ(tables_but_closes, std::vector<std::string>(before.begin(), before.end()));
  EXPECT_EQ(store.closes()[0].status, "undone");
  EXPECT_FALSE(store.closes()[0].undone_by.empty());

  const ProcessResult twice = store.undo(first_close);
  EXPECT_EQ(twice.status, 3) << twice.err;
  EXPECT_EQ(store.undo(42).status, 2);
  // Undone, the run can be closed again, to the same values.
  ASSERT_EQ(store.close(run, entries).status, 0);
  EXPECT_DOUBLE_EQ(store.balance("L1"), 600);
}

// An undo refuses when a value changed after the close.
TEST_P(CloseTest, UndoRefusesAValueChangedSinceTheClose) {
  CloseStore store(GetParam());
  add_four_loans(store);
  const std::string entries = store.file("entries.csv");
  const std::int64_t run = store.run("2021-02-1", entries);
  ASSERT_EQ(store.close(run, entries).status, 0);
  store.must("UPDATE SALDO SET SALDO = 555 WHERE N_PRESTAMO = 'L3'");
  const auto before = store.content();
  const ProcessResult r = store.undo(store.closes().back().id);
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_TRUE(contains(r.err, "loan L3: SALDO.SALDO is 555 now")) << r.err;
  EXPECT_EQ(store.content(), before);
}

// An undo puts back only what a close records: a CLOSES.CHANGES that some
// other program wrote (an infinite or huge balance, a field no close moves,
// a date that is no date) is refused with nothing changed.
TEST_P(CloseTest, UndoRefusesChangesNoCloseRecorded) {
  struct Case {
    const char* name;
    const char* change;  // L1's one recorded change; its "after" is what L1 holds now
    const char* says;
  };
  const Case cases[] = {
      {"infinite balance as a text",
       R"({"loan":"L1","field":"SALDO.SALDO","concept":"CUO","before":"1e400","after":600})",
       "is not a number"},
      {"balance beyond a stored real",
       R"({"loan":"L1","field":"SALDO.SALDO","concept":"CUO","before":1e300,"after":600})", "out of range"},
      {"a field no close moves", R"({"loan":"L1","field":"MSP.TIPO","concept":"","before":"X","after":"T1"})",
       "not one a close changes"},
      {"a column that is not there",
       R"({"loan":"L1","field":"MSP.BOGUS","concept":"","before":null,"after":null})",
       "not one a close changes"},
      {"a date that is no date",
       R"({"loan":"L1","field":"MSP.F_ULT_DSCTO","concept":"","before":"2021-02-31","after":"2021-02-15"})",
       "not a date"},
  };
  for (const Case& c : cases) {
    CloseStore store(GetParam());
    add_four_loans(store);
    const std::string entries = store.file("entries.csv");
    ASSERT_EQ(store.close(store.run("2021-02-1", entries), entries).status, 0) << c.name;
    const std::int64_t close = store.closes().back().id;
    store.must(std::string("UPDATE CLOSES SET CHANGES = '[") + c.change +
               "]' WHERE ID = " + std::to_string(close));
    const auto before = store.content();
    const ProcessResult r = store.undo(close);
    EXPECT_EQ(r.status, 3) << c.name << ": " << r.err;
    EXPECT_TRUE(contains(r.err, "cannot be put back") && contains(r.err, c.says)) << c.name << ": " << r.err;
    EXPECT_EQ(store.content(), before) << c.name;
    EXPECT_EQ(store.closes().back().status, "closed") << c.name;
  }
}

// The store refusing the second balance update rolls the whole close
// back: the first loan's balance and dates are as they were, no CLOSES row.
TEST_P(CloseTest, AStoreFailingMidwayLeavesNothingChanged) {
  CloseStore store(GetParam());
  add_four_loans(store);
  const std::string entries = store.file("entries.csv");
  const std::int64_t run = store.run("2021-02-1", entries);
  if (store.connection().backend() == "postgres") {
    store.must(
        "CREATE FUNCTION fail_l2() RETURNS trigger LANGUAGE plpgsql AS "
        "$$ BEGIN RAISE EXCEPTION 'injected fault'; END $$");
    store.must(
        "CREATE TRIGGER fault BEFORE UPDATE ON SALDO FOR EACH ROW WHEN (NEW.N_PRESTAMO = 'L2') "
        "EXECUTE FUNCTION fail_l2()");
  } else {
    store.must(
        "CREATE TRIGGER fault BEFORE UPDATE ON SALDO WHEN NEW.N_PRESTAMO = 'L2' "
        "BEGIN SELECT RAISE(ABORT, 'injected fault'); END");
  }
  const auto before = store.content();
  const ProcessResult r = store.close(run, entries);
  EXPECT_EQ(r.status, 4) << r.err;
  EXPECT_TRUE(contains(r.err, "injected fault")) << r.err;
  EXPECT_TRUE(contains(r.err, "nothing was changed")) << r.err;
  EXPECT_EQ(store.content(), before);
  EXPECT_DOUBLE_EQ(store.balance("L1"), 1000);
  EXPECT_TRUE(store.closes().empty());
}

// A store made before the close journal is told to run init, which adds it.
TEST_P(CloseTest, InitAddsTheCloseJournalToAnEarlierStore) {
  for (const char* table : {"CLOSES", "CLOSE_CHANGES"}) {
    CloseStore store(GetParam());
    add_four_loans(store);
    store.must(std::string("DROP TABLE ") + table);
    const std::string entries = store.file("entries.csv");
    const ProcessResult refused = run_zarvo(
        {"run", "--db", store.db(), "--period", "2021-02-1", "--payroll-type", "QUIN", "--output", entries});
    EXPECT_EQ(refused.status, 2) << table << ": " << refused.err;
    EXPECT_TRUE(contains(refused.err, "zarvo init") && contains(refused.err, "earlier zarvo"))
        << table << ": " << refused.err;
    ASSERT_EQ(run_zarvo({"init", "--db", store.db()}).status, 0) << table;
    const std::int64_t run = store.run("2021-02-1", entries);
    EXPECT_EQ(store.close(run, entries).status, 0) << table;
  }
}

// A close made before its changes were kept as rows has them in
// CLOSES.CHANGES as JSON, and no CLOSE_CHANGES rows: the undo puts them
// back all the same.
TEST_P(CloseTest, AnUndoReadsTheChangesOfACloseMadeBeforeTheyWereRows) {
  CloseStore store(GetParam());
  add_four_loans(store);
  const std::string entries = store.file("entries.csv");
  const std::int64_t run = store.run("2021-02-1", entries);
  const auto before = store.content();
  ASSERT_EQ(store.close(run, entries).status, 0);
  const std::int64_t close = store.closes().back().id;
  nlohmann::json changes = nlohmann::json::array();
  for (const std::string& row : store.close_changes(close)) {
    std::vector<std::string> f;
    for (std::size_t at = 0, bar; at <= row.size(); at = bar + 1) {
      bar = std::min(row.find('|', at), row.size());
      f.push_back(row.substr(at, bar - at));
    }
    const auto value = [&](const std::string& text) -> nlohmann::json {
      if (f[2] == "SALDO.SALDO") return std::stod(text);
      return text;
    };
    changes.push_back({{"loan", f[1]},
                       {"field", f[2]},
                       {"concept", f[3]},
                       {"before", value(f[4])},
                       {"after", value(f[5])}});
  }
  ASSERT_EQ(changes.size(), 8u);
  store.must("DELETE FROM CLOSE_CHANGES");
  store.must("UPDATE CLOSES SET CHANGES = '" + changes.dump() + "'");
  const ProcessResult r = store.undo(close);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> tables_but_closes;
  for (const auto& row : store.content())
    if (!row.starts_with("CLOSES|")) tables_but_closes.push_back(row);
  EXPECT_EQ(tables_but_closes, before);
  EXPECT_EQ(store.closes().back().status, "undone");
}

// The close moves the dates to those of the period the run ran on: the
// period's dates and the payroll type's days are journaled with the run,
// and a correction made to them after the run is not applied (the close
// says so). A run journaled before runs kept them (here: a store of an
// earlier zarvo, brought up to date by init) is closed on the stored ones,
// and the close says that too.
TEST_P(CloseTest, TheCloseAppliesThePeriodTheRunRanOn) {
  struct Case {
    std::string name;
    std::vector<std::string> after_run;         // done to the store between the run and the close
    bool init;                                  // zarvo init before the close
    std::string last_deduction, last_interest;  // L1's, once closed
    std::string said;                           // on stderr; "" for nothing about the period
  };
  const std::vector<Case> cases = {
      {"nothing changed", {}, false, "2021-02-15", "2021-02-15", ""},
      {"the period's end corrected",
       {"UPDATE CPR SET F_FIN = '2021-02-20' WHERE CODIGO = '2021-02-1'"},
       false,
       "2021-02-15",
       "2021-02-15",
       "is stored as 2021-02-01 to 2021-02-20, 15 days now; run 1 ran on 2021-02-01 to 2021-02-15, 15 days"},
      {"the payroll type's days corrected",
       {"UPDATE TNM SET DIAS_PERIODO = 10 WHERE CODIGO = 'QUIN'"},
       false,
       "2021-02-15",
       "2021-02-15",
       "is stored as 2021-02-01 to 2021-02-15, 10 days now; run 1 ran on 2021-02-01 to 2021-02-15, 15 days"},
      {"journaled before the dates were kept",
       {"ALTER TABLE RUNS DROP COLUMN PERIOD_START", "ALTER TABLE RUNS DROP COLUMN PERIOD_END",
        "ALTER TABLE RUNS DROP COLUMN PERIOD_DAYS",
        "UPDATE CPR SET F_FIN = '2021-02-20' WHERE CODIGO = '2021-02-1'"},
       true,
       "2021-02-20",
       "2021-02-15",
       "run 1 was journaled before runs kept their period's dates and days: the close applies those stored "
       "now "
       "for period 2021-02-1 on payroll type QUIN (2021-02-01 to 2021-02-20, 15 days)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CloseStore store(GetParam());
    store.add_loan("L1", 1000);
    const std::string entries = store.file("entries.csv");
    const std::int64_t run = store.run("2021-02-1", entries);
    for (const std::string& sql : c.after_run) store.must(sql);
    if (c.init) {
      EXPECT_EQ(store.close(run, entries).status, 2) << "an earlier store is closed only once init ran";
      ASSERT_EQ(run_zarvo({"init", "--db", store.db()}).status, 0);
    }
    const ProcessResult r = store.close(run, entries);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(store.msp_text("L1", "F_ULT_DSCTO"), c.last_deduction);
    EXPECT_EQ(store.msp_text("L1", "F_ULT_INT"), c.last_interest);
    // One loan, in the singular.
    EXPECT_TRUE(contains(r.out, "): 1 loan, 1 balance reduced, 2 dates moved\n")) << r.out;
    if (c.said.empty()) {
      EXPECT_EQ(r.err, "") << r.err;
    } else {
      EXPECT_TRUE(contains(r.err, c.said)) << r.err;
    }
  }
}

TEST(CloseCommandLine, NeedsARunWithItsEntriesOrAnUndo) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"close", "--db", "x.db"},
           {"close", "--db", "x.db", "--run", "1"},
           {"close", "--db", "x.db", "--entries", "e.csv"},
           {"close", "--db", "x.db", "--run", "1", "--entries", "e.csv", "--undo", "1"},
           {"close", "--db", "x.db", "--run", "0", "--entries", "e.csv"}}) {
    const ProcessResult r = run_zarvo(args);
    EXPECT_EQ(r.status, 1) << args.size() << ": " << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, CloseTest, ::testing::ValuesIn(store::test_support::store_factories()),
                         [](const ::testing::TestParamInfo<StoreFactory>& info) { return info.param.name; });

}  // namespace
}  // namespace zarvo::testing
