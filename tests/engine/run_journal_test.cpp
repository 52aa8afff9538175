// The run journal (RUNS, RRU.RUN_ID, zarvo runs) and the run report
// (--report), on every store: what a run leaves behind about itself.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "datalib/record_codec.h"
#include "zarvo/commands.h"
#include "engine/run/loan_runner.h"
#include "engine/run/payroll_run.h"
#include "engine/journal/run_journal.h"
#include "engine/journal/run_report.h"
#include "tests/support/fixture_store.h"
#include "tests/support/store_rows.h"
#include "tests/support/loan_scenario.h"
#include "tests/support/process.h"

namespace zarvo::testing {
namespace {

namespace fs = std::filesystem;

// One loan of each outcome on a monthly payroll (March 2021) whose
// installment concept asks for the due check (Msp:VerificaPag "S") and
// traces it (Msp:DEBUGzarvo 1), so every loan that runs writes one trace
// line:
//   P1 due, balance 1000: posts its installment of 100
//   P2 last deducted 15 March: not due
//   P3 balance 0: no balance
//   P4 balance 100 and 100 pending in the ledger: capped to zero
//   P5 an employee code longer than its field: not run
//   P6 a balance beyond the limit of a stored real: fails
StoreRows journal_rows() {
  StoreRows rows = monthly_march();
  rows.add(Table::CPTVAR, {{"CUO", "Msp:VerificaPag", "S"}, {"CUO", "Msp:DEBUGzarvo", "1"}});
  const double balances[] = {1000.0, 1000.0, 0.0, 100.0, 1000.0, 1e16};
  for (int n = 1; n <= 6; ++n) {
    MSP msp = LoanScenario::default_msp();
    msp.Empleado = "E" + std::to_string(n);
    msp.N_Prestamo = "P" + std::to_string(n);
    if (n == 2) msp.F_Ult_Dscto = date(2021, 3, 15);
    rows += loan_with_balance(msp, balances[n - 1]);
  }
  rows.add(Table::LIB, {{"E4", "P4", "2021-02-01", "R-4", 100.0, 0.0}});
  rows.settings.push_back(interest_method_setting());
  rows.statements.push_back("UPDATE MSP SET EMPLEADO = '" + std::string(41, 'e') +
                            "' WHERE N_PRESTAMO = 'P5'");
  return rows;
}

class JournalStore : public FixtureStore {
 public:
  explicit JournalStore(const StoreFactory& factory) : FixtureStore(factory, journal_rows()) {}

  std::vector<std::string> run_args(std::vector<std::string> extra = {}) const {
    std::vector<std::string> args{"run",  "--db",      db(), "--period",       "2021-03", "--payroll-type",
                                  "MENS", "--threads", "2",  "--on-sql-error", "stop"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  std::vector<payroll::RunRecord> runs() { return payroll::read_runs(connection()); }

  // Has `sql` run in the store whenever a trace line is added, that is
  // while a run goes (each loan that runs writes one): another program's
  // change, made between the run's start and its end.
  void while_running(const std::string& sql) {
    if (connection().backend() == "postgres") {
      must("CREATE FUNCTION meanwhile() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN " + sql +
           "; RETURN NULL; END $$");
      must("CREATE TRIGGER meanwhile AFTER INSERT ON RRU FOR EACH ROW EXECUTE FUNCTION meanwhile()");
    } else {
      must("CREATE TRIGGER meanwhile AFTER INSERT ON RRU BEGIN " + sql + "; END");
    }
  }

  // RRU.TEXTO of the lines of run `id`, in ID order.
  std::vector<std::string> trace_of(std::int64_t id) {
    std::vector<std::pair<std::int64_t, std::string>> lines;
    connection().scan(Table::RRU, [&](const Row& row) {
      const auto* run = std::get_if<std::int64_t>(&row.at(2));
      if (run != nullptr && *run == id)
        lines.emplace_back(std::get<std::int64_t>(row[0]), std::get<std::string>(row[1]));
    });
    std::sort(lines.begin(), lines.end());
    std::vector<std::string> texts;
    for (auto& [line_id, text] : lines) texts.push_back(text);
    return texts;
  }
};

class RunJournalTest : public store::test_support::EveryBackend {};

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

std::string sha256_of(const std::string& path) {
  const ProcessResult r = run_process("sha256sum", {path});
  return r.out.substr(0, r.out.find(' '));
}

// Every run leaves one row: its status, what it was asked, its counts and
// totals, and the digest of what it wrote.
TEST_P(RunJournalTest, EveryRunLeavesARowWithItsStatusCountsAndDigest) {
  struct Case {
    const char* name;
    std::vector<std::string> extra;  // besides --output, unless `output` is given
    const char* output;              // "" for a file in the store's folder
    int status;
    const char* journal_status;
    std::int64_t run, nothing, rejected, failed, asked;
    std::string totals;
    bool digest;
  };
  const std::vector<Case> cases{
      {"completed",
       {"--loan", "P1"},
       "",
       0,
       "completed",
       1,
       0,
       0,
       0,
       1,
       R"({"CUO":{"entries":1,"total":100}})",
       true},
      {"loans not run", {}, "", 3, "completed", 4, 3, 1, 1, 0, R"({"CUO":{"entries":1,"total":100}})", true},
      {"output failed",
       {"--loan", "P1"},
       "/dev/full",
       5,
       "failed",
       1,
       0,
       0,
       0,
       1,
       R"({"CUO":{"entries":1,"total":100}})",
       false},
  };
  for (const Case& c : cases) {
    JournalStore store(GetParam());
    const std::string output = *c.output ? c.output : store.file("entries.csv");
    std::vector<std::string> args = store.run_args({"--output", output});
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const ProcessResult r = run_zarvo(args);
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
    const auto runs = store.runs();
    ASSERT_EQ(runs.size(), 1u) << c.name;
    const payroll::RunRecord& run = runs[0];
    EXPECT_EQ(run.status, c.journal_status) << c.name;
    EXPECT_EQ(run.period, "2021-03") << c.name;
    EXPECT_EQ(run.payroll_type, "MENS") << c.name;
    EXPECT_EQ(run.loans_asked, c.asked) << c.name;
    EXPECT_EQ(run.loans_run, c.run) << c.name;
    EXPECT_EQ(run.loans_nothing_to_deduct, c.nothing) << c.name;
    EXPECT_EQ(run.loans_rejected, c.rejected) << c.name;
    EXPECT_EQ(run.loans_failed, c.failed) << c.name;
    EXPECT_EQ(run.entries, 1) << c.name;
    EXPECT_EQ(run.totals, c.totals) << c.name;
    EXPECT_EQ(run.version, ZARVO_VERSION) << c.name;
    EXPECT_GT(run.pid, 0) << c.name;
    EXPECT_FALSE(run.host.empty()) << c.name;
    EXPECT_FALSE(run.ended.empty()) << c.name;
    EXPECT_LE(run.started, run.ended) << c.name;
    EXPECT_EQ(run.output_sha256, c.digest ? sha256_of(output) : "") << c.name;
  }
}

// A run ended at a failed ledger statement (exit 4) is journaled as failed.
TEST_P(RunJournalTest, ARunEndedAtAFailedStatementIsJournaledAsFailed) {
  JournalStore store(GetParam());
  if (store.connection().backend() != "sqlite")
    GTEST_SKIP() << "the ledger statement is broken through SQLite";
  store.must("ALTER TABLE LIB ADD COLUMN BROKEN GENERATED ALWAYS AS (json(REFERENCIA)) VIRTUAL");
  const ProcessResult r = run_zarvo(store.run_args({"--output", store.file("entries.csv")}));
  EXPECT_EQ(r.status, 4) << r.err;
  const auto runs = store.runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].status, "failed");
  EXPECT_EQ(runs[0].output_sha256, "");
}

// A signal ends the run as interrupted; the row was written before the
// first loan, so it is there to be finished.
TEST_P(RunJournalTest, ASignalLeavesTheRunInterrupted) {
  JournalStore store(GetParam());
  std::atomic<int> signal{SIGTERM};
  payroll::RunOptions options;
  options.db = store.db();
  options.period = "2021-03";
  options.payroll_type = "MENS";
  options.threads = 1;
  options.output = store.file("entries.csv");
  options.interrupted = &signal;
  const payroll::RunResult result = payroll::run_entries(options, {});
  EXPECT_EQ(result.end, payroll::RunEnd::Interrupted);
  EXPECT_EQ(result.signal, SIGTERM);
  const auto runs = store.runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].status, "interrupted");
  EXPECT_FALSE(runs[0].ended.empty());
  EXPECT_FALSE(fs::exists(options.output));
}

// What a run tells its caller as it goes, in the order zarvo run prints it,
// and how it says it ended: every loan not run is told, then the counts,
// then where the entries went; a run ended by a signal gives partial counts
// before its ending.
TEST_P(RunJournalTest, TheRunTellsItsCallerWhatHappensInOrder) {
  using Kind = payroll::RunNotice::Kind;
  struct Case {
    std::string name;
    std::vector<std::string> loans;
    int runs_before = 0;            // completed runs of the period before this one
    int signal = 0;                 // already come when the run starts
    std::vector<std::string> told;  // the notices and the counts ("summary" or "partial summary"), in order
    payroll::RunEnd end;
    bool in_part;
    bool closable;
  };
  const auto kind_name = [](Kind kind) -> std::string {
    switch (kind) {
      case Kind::LoanRejected:
        return "rejected";
      case Kind::LoanFailed:
        return "failed";
      case Kind::LedgerFailed:
        return "ledger failed";
      case Kind::RanBefore:
        return "ran before";
      case Kind::ForcedPastClose:
        return "forced";
      case Kind::ClosedMeanwhile:
        return "closed meanwhile";
      case Kind::Ending:
        return "ending";
      case Kind::EntriesWritten:
        return "entries written";
      case Kind::ReportWritten:
        return "report written";
      case Kind::AfterTheRun:
        return "after the run";
    }
    return "?";
  };
  const std::vector<Case> cases = {
      {"every loan",
       {},
       0,
       0,
       {"rejected", "failed", "summary", "entries written"},
       payroll::RunEnd::Complete,
       true,
       true},
      {"one loan that runs",
       {"P1"},
       0,
       0,
       {"summary", "entries written"},
       payroll::RunEnd::Complete,
       false,
       true},
      {"again",
       {"P1"},
       1,
       0,
       {"ran before", "summary", "entries written"},
       payroll::RunEnd::Complete,
       false,
       true},
      {"a signal",
       {"P1"},
       0,
       SIGTERM,
       {"partial summary", "ending"},
       payroll::RunEnd::Interrupted,
       false,
       false},
  };
  for (const Case& c : cases) {
    JournalStore store(GetParam());
    std::atomic<int> signal{0};
    payroll::RunOptions options;
    options.db = store.db();
    options.period = "2021-03";
    options.payroll_type = "MENS";
    options.threads = 2;
    options.loans = c.loans;
    options.output = store.file("entries.csv");
    options.interrupted = &signal;
    for (int i = 0; i < c.runs_before; ++i) payroll::run_entries(options, {});
    signal = c.signal;
    std::vector<std::string> told;
    payroll::RunEvents events;
    events.notice = [&](const payroll::RunNotice& notice) { told.push_back(kind_name(notice.kind)); };
    events.summary = [&](const RunSummary&, bool partial) {
      told.push_back(partial ? "partial summary" : "summary");
    };
    const payroll::RunResult result = payroll::run_entries(options, events);
    std::string got, expected;
    for (const std::string& t : told) got += t + "; ";
    for (const std::string& t : c.told) expected += t + "; ";
    EXPECT_EQ(got, expected) << c.name;
    EXPECT_EQ(result.end, c.end) << c.name;
    EXPECT_EQ(result.in_part, c.in_part) << c.name;
    EXPECT_EQ(result.summary.closable, c.closable) << c.name;
    EXPECT_NE(result.summary.run_id, 0) << c.name;
    EXPECT_EQ(result.journaled_as, c.end == payroll::RunEnd::Complete ? "completed" : "interrupted")
        << c.name;
    EXPECT_EQ(result.entries_file, store.file("entries.csv")) << c.name;
  }
}

// A run that cannot start throws, and tells nothing before.
TEST_P(RunJournalTest, ARunThatCannotStartThrowsAndTellsNothing) {
  struct Case {
    std::string name, period, output_name;
    ErrorKind kind;
  };
  JournalStore store(GetParam());
  const std::vector<Case> cases = {
      {"unknown period", "1999-01", "entries.csv", ErrorKind::CannotStart},
      {"output in a missing folder", "2021-03", "no/such/entries.csv", ErrorKind::OutputFailed},
  };
  for (const Case& c : cases) {
    payroll::RunOptions options;
    options.db = store.db();
    options.period = c.period;
    options.payroll_type = "MENS";
    options.output = store.file(c.output_name);
    std::size_t told = 0;
    payroll::RunEvents events;
    events.notice = [&](const payroll::RunNotice&) { ++told; };
    events.summary = [&](const RunSummary&, bool) { ++told; };
    try {
      payroll::run_entries(options, events);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.name << ": " << e.what();
    }
    EXPECT_EQ(told, 0u) << c.name;
  }
}

// Running a period again is allowed and says so, naming the completed run;
// a run that failed is no completed run.
TEST_P(RunJournalTest, RunningACompletedPeriodAgainSaysSo) {
  JournalStore store(GetParam());
  const std::string warning = "already has a completed run";
  const ProcessResult failed = run_zarvo(store.run_args({"--loan", "P1", "--output", "/dev/full"}));
  EXPECT_EQ(failed.status, 5) << failed.err;
  const ProcessResult first = run_zarvo(store.run_args({"--output", store.file("a.csv")}));
  EXPECT_EQ(first.status, 3) << first.err;
  EXPECT_FALSE(contains(first.err, warning)) << first.err;
  const ProcessResult again = run_zarvo(store.run_args({"--output", store.file("b.csv")}));
  EXPECT_EQ(again.status, 3) << again.err;
  EXPECT_TRUE(contains(again.err, "period 2021-03 on payroll type MENS " + warning + " (run 2, ended "))
      << again.err;
  EXPECT_EQ(read_file(store.file("a.csv")), read_file(store.file("b.csv")));
  const ProcessResult other_type = run_zarvo({"run", "--db", store.db(), "--period", "2021-03",
                                              "--payroll-type", "QUIN", "--output", store.file("c.csv")});
  EXPECT_FALSE(contains(other_type.err, warning)) << other_type.err;
}

// The trace lines of each run carry its ID: two runs of the same period
// write the same lines, told apart by RUN_ID.
TEST_P(RunJournalTest, TraceLinesAreSelectableByRun) {
  JournalStore store(GetParam());
  // A line from before the journal existed keeps a NULL RUN_ID.
  store.connection().insert(Table::RRU, Row{std::monostate{}, "older line", std::monostate{}});
  for (const char* name : {"a.csv", "b.csv"}) {
    const ProcessResult r = run_zarvo(store.run_args({"--output", store.file(name)}));
    EXPECT_EQ(r.status, 3) << r.err;
  }
  const auto runs = store.runs();
  ASSERT_EQ(runs.size(), 2u);
  // Two threads: the lines of one run come in any order.
  const auto sorted = [](std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  const std::vector<std::string> first = sorted(store.trace_of(runs[0].id));
  // P1 to P4 and P6 reach the due check; P5 is not run.
  EXPECT_EQ(first.size(), 5u);
  EXPECT_EQ(sorted(store.trace_of(runs[1].id)), first);
  EXPECT_EQ(store.connection().count(Table::RRU), 11u);
}

// The report of the fixture: every outcome with its reason, the counts,
// the totals as plain decimals, the digest of the output.
TEST_P(RunJournalTest, TheReportListsEveryLoanThatDidNotDeductAndWhy) {
  JournalStore store(GetParam());
  const std::string report = store.file("report.json");
  const std::string output = store.file("entries.csv");
  const ProcessResult r = run_zarvo(store.run_args({"--output", output, "--report", report}));
  EXPECT_EQ(r.status, 3) << r.err;
  const auto j = nlohmann::json::parse(read_file(report));
  EXPECT_EQ(j["period"], "2021-03");
  EXPECT_EQ(j["payroll_type"], "MENS");
  EXPECT_EQ(j["store"], store::mask_secret(store.db()));
  EXPECT_EQ(j["version"], ZARVO_VERSION);
  EXPECT_EQ(j["run_id"], store.runs().at(0).id);
  EXPECT_EQ(j["started"], store.runs().at(0).started);
  EXPECT_EQ(j["ended"].get<std::string>().size(), std::string("2021-03-01T00:00:00Z").size());
  EXPECT_EQ(j["status"], "completed");
  EXPECT_EQ(j["exit_status"], 3);
  EXPECT_EQ(j["loans"], nlohmann::json::parse(
                            R"({"run":4,"nothing_to_deduct":3,"rejected":1,"failed":1,"ledger_failed":0})"));
  EXPECT_EQ(j["entries"], 1);
  EXPECT_EQ(j["totals"], nlohmann::json::parse(R"({"CUO":{"entries":1,"total":100}})"));
  EXPECT_EQ(j["output"]["sha256"], sha256_of(output));
  ASSERT_EQ(j["rejected"].size(), 1u);
  EXPECT_EQ(j["rejected"][0]["n_prestamo"], "P5");
  EXPECT_EQ(j["rejected"][0]["field"], "MSP.EMPLEADO");
  EXPECT_TRUE(contains(j["rejected"][0]["value"].get<std::string>(), std::string(40, 'e')));
  EXPECT_TRUE(contains(j["rejected"][0]["reason"].get<std::string>(), "longer than 40 bytes"));
  ASSERT_EQ(j["failed"].size(), 1u);
  EXPECT_EQ(j["failed"][0]["n_prestamo"], "P6");
  EXPECT_EQ(j["failed"][0]["step"], "reading SALDO.SALDO");
  EXPECT_TRUE(contains(j["failed"][0]["reason"].get<std::string>(), "SALDO.SALDO"));
  struct Nothing {
    const char* loan;
    const char* reason;
    double balance;
  };
  const std::vector<Nothing> nothing{
      {"P2", "not due", 1000}, {"P3", "no balance", 0}, {"P4", "capped to zero", 100}};
  ASSERT_EQ(j["nothing_to_deduct"].size(), nothing.size()) << j["nothing_to_deduct"].dump();
  for (std::size_t i = 0; i < nothing.size(); ++i) {
    const auto& got = j["nothing_to_deduct"][i];
    EXPECT_EQ(got["n_prestamo"], nothing[i].loan);
    EXPECT_EQ(got["reason"], nothing[i].reason) << nothing[i].loan;
    if (std::string(nothing[i].reason) != "not due") {
      EXPECT_EQ(got["balance"], nothing[i].balance) << nothing[i].loan;
    }
  }
}

// A server URL as a user may type it - the scheme in capitals after a blank,
// a secret in sslpassword - reaches the server, and no secret of it shows
// in the report, in the journal listing or on stderr.
TEST_P(RunJournalTest, TheReportShowsNoSecretOfTheServerUrl) {
  if (GetParam().name != std::string("postgres")) GTEST_SKIP() << "only a server URL has secrets";
  JournalStore store(GetParam());
  const std::string secret = "Pw-report-ssl-1";
  const std::string typed =
      " POSTGRESQL" + store.db().substr(store.db().find("://")) + "&sslpassword=" + secret;
  const std::string report = store.file("report.json");
  std::vector<std::string> args = store.run_args({"--output", store.file("entries.csv"), "--report", report});
  args.at(2) = typed;
  const ProcessResult r = run_zarvo(args);
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_FALSE(contains(r.err, secret)) << r.err;
  const std::string text = read_file(report);
  EXPECT_FALSE(contains(text, secret)) << text;
  ASSERT_FALSE(text.empty());
  EXPECT_TRUE(contains(nlohmann::json::parse(text)["store"].get<std::string>(), "sslpassword=***")) << text;
  const ProcessResult listed = run_zarvo({"runs", "--db", typed});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_FALSE(contains(listed.out + listed.err, secret)) << listed.out << listed.err;
  EXPECT_EQ(store.runs().size(), 1u);
}

// A run that fails still leaves its report, saying how it failed.
TEST_P(RunJournalTest, TheReportIsWrittenWhenTheRunFails) {
  JournalStore store(GetParam());
  const std::string report = store.file("report.json");
  const ProcessResult r =
      run_zarvo(store.run_args({"--loan", "P1", "--output", "/dev/full", "--report", report}));
  EXPECT_EQ(r.status, 5) << r.err;
  const auto j = nlohmann::json::parse(read_file(report));
  EXPECT_EQ(j["status"], "failed");
  EXPECT_EQ(j["exit_status"], 5);
  EXPECT_TRUE(contains(j["error"].get<std::string>(), "cannot write the output")) << j.dump();
  EXPECT_TRUE(j["output"]["sha256"].is_null());
  EXPECT_EQ(store.runs().at(0).status, "failed");
}

// --report is checked as --output is, before anything runs.
TEST_P(RunJournalTest, AReportPathThatWouldDestroyDataIsRefused) {
  JournalStore store(GetParam());
  const std::string output = store.file("entries.csv");
  const std::string data = store.file("data.bin");
  std::ofstream(data, std::ios::binary) << std::string("SQLite format 3\0rest", 20);
  struct Case {
    const char* name;
    std::string report;
    const char* said;
  };
  std::vector<Case> cases{
      {"the --output file", output, "is the file the entries go to"},
      {"a file of data", data, "holds data that is not text"},
      {"empty", "", "--report"},
  };
  if (store.connection().backend() == "sqlite")
    cases.push_back({"the store", store.db(), "is the store itself"});
  for (const Case& c : cases) {
    const ProcessResult r = run_zarvo(store.run_args({"--output", output, "--report", c.report}));
    EXPECT_EQ(r.status, 1) << c.name << "\n" << r.err;
    EXPECT_TRUE(contains(r.err, c.said)) << c.name << "\n" << r.err;
  }
  // Entries on standard output, redirected to the file the report names.
  const std::string redirected = store.file("stdout.csv");
  std::string command = std::string(ZARVO_BIN);
  for (const std::string& arg : store.run_args({"--report", redirected})) command += " '" + arg + "'";
  const ProcessResult r = run_process("/bin/sh", {"-c", command + " > '" + redirected + "'"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(contains(r.err, "is the file the entries go to")) << r.err;
  EXPECT_TRUE(store.runs().empty());
  EXPECT_EQ(read_file(data), std::string("SQLite format 3\0rest", 20));
}

// explain opens the store read-only: it journals nothing.
TEST_P(RunJournalTest, ExplainWritesNoJournalRow) {
  JournalStore store(GetParam());
  const ProcessResult r = run_zarvo(
      {"explain", "--db", store.db(), "--period", "2021-03", "--payroll-type", "MENS", "--loan", "P1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(store.runs().empty());
}

// zarvo runs lists the journal; a run still "started" whose process is
// gone from this host says so.
TEST_P(RunJournalTest, RunsListsTheJournal) {
  JournalStore store(GetParam());
  EXPECT_EQ(run_zarvo(store.run_args({"--loan", "P1", "--output", store.file("a.csv")})).status, 0);
  Row killed(store::schema_of(Table::RUNS).columns.size());
  killed[store::column_index(Table::RUNS, "PERIOD")] = "2021-03";
  killed[store::column_index(Table::RUNS, "PAYROLL_TYPE")] = "MENS";
  killed[store::column_index(Table::RUNS, "STATUS")] = "started";
  killed[store::column_index(Table::RUNS, "PID")] = std::int64_t{0x7ffffff0};  // beyond any pid
  killed[store::column_index(Table::RUNS, "HOST")] =
      run_process("hostname", {}).out.substr(0, run_process("hostname", {}).out.find('\n'));
  store.connection().write_run(killed);
  const ProcessResult r = run_zarvo({"runs", "--db", store.db(), "--format", "tsv"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::string header, first, second, extra;
  std::getline(lines, header);
  std::getline(lines, first);
  std::getline(lines, second);
  EXPECT_FALSE(std::getline(lines, extra)) << r.out;
  EXPECT_TRUE(header.starts_with("id\tstatus\tperiod\tpayroll_type\t")) << header;
  EXPECT_TRUE(first.starts_with("1\tcompleted\t2021-03\tMENS\t")) << first;
  EXPECT_TRUE(second.starts_with("2\tstarted (process gone)\t2021-03\tMENS\t")) << second;
  // The table for people says it too.
  const ProcessResult table = run_zarvo({"runs", "--db", store.db()});
  EXPECT_EQ(table.status, 0) << table.err;
  EXPECT_TRUE(table.out.find("  started (process gone)  ") != std::string::npos) << table.out;
}

// The run finishes its journal row only while the row is still the one
// it started: after another program rewrote it, or a backup was put in
// place of the store meanwhile, the row there is another run's, and it is
// left as it is, said on stderr, exit 5.
TEST_P(RunJournalTest, TheJournalRowIsFinishedOnlyWhileItIsStillThisRuns) {
  struct Case {
    std::string name;
    std::string meanwhile;  // done to RUNS while the run goes
    int status;
    std::string row_status;  // of row 1 once the run ended; "" for no row
    std::string row_period;
  };
  const std::vector<Case> cases = {
      {"untouched", "UPDATE RUNS SET HOST = HOST WHERE ID = 0", 0, "completed", "2021-03"},
      {"a closed run of another period in its place",
       "UPDATE RUNS SET PERIOD = '2021-02', STATUS = 'completed', STARTED = '2021-02-28T10:00:00Z', "
       "ENDED = '2021-02-28T10:01:00Z'",
       5, "completed", "2021-02"},
      {"another run's row, still started", "UPDATE RUNS SET STARTED = '2021-02-28T10:00:00Z', PID = 1", 5,
       "started", "2021-03"},
      {"finished by another process", "UPDATE RUNS SET STATUS = 'failed'", 5, "failed", "2021-03"},
      {"no such row", "DELETE FROM RUNS", 5, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JournalStore store(GetParam());
    store.while_running(c.meanwhile);
    const ProcessResult r = run_zarvo(store.run_args({"--loan", "P1", "--output", store.file("a.csv")}));
    EXPECT_EQ(r.status, c.status) << r.err;
    const auto runs = store.runs();
    if (c.row_status.empty()) {
      EXPECT_TRUE(runs.empty());
    } else {
      ASSERT_EQ(runs.size(), 1u);
      EXPECT_EQ(runs[0].status, c.row_status);
      EXPECT_EQ(runs[0].period, c.row_period);
    }
    EXPECT_EQ(contains(r.err, "no longer this run's"), c.status == 5) << r.err;
  }
}

// A close of the run's period that comes while the run goes takes
// deductions the run's entries repeat: the run says so, exits 3 and is
// journaled as period-closed, which no close takes. A close in force as
// the run started (run with --force), or of another period, is no news.
TEST_P(RunJournalTest, APeriodClosedWhileItsRunGoesIsSaidAndTheRunIsNotClosable) {
  struct Case {
    std::string name;
    std::string close_period;  // of the close the store holds; "" for none
    bool before_the_run;       // the close is there as the run starts
    int status;
    std::string row_status;
  };
  const std::vector<Case> cases = {
      {"no close", "", false, 0, "completed"},
      {"closed while it ran", "2021-03", false, 3, "period-closed"},
      {"closed as it started, run with --force", "2021-03", true, 0, "completed"},
      {"another period closed while it ran", "2021-02", false, 0, "completed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JournalStore store(GetParam());
    const std::string close =
        "INSERT INTO CLOSES (ID, RUN_ID, PERIOD, PAYROLL_TYPE, CLOSED_AT, CLOSED_BY, FORCED, STATUS, "
        "CHANGES) SELECT 7, 99, '" +
        c.close_period + "', 'MENS', '2021-03-31T00:00:00Z', 'payroll', 0, 'closed', '[]' WHERE NOT EXISTS " +
        "(SELECT 1 FROM CLOSES)";
    if (c.before_the_run) {
      store.must(close);
    } else if (!c.close_period.empty()) {
      store.while_running(close);
    }
    std::vector<std::string> args{"--loan", "P1", "--output", store.file("a.csv")};
    if (c.before_the_run) args.push_back("--force");
    const ProcessResult r = run_zarvo(store.run_args(args));
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(contains(r.err, "was closed while the run went (run 99, close 7"), c.status == 3) << r.err;
    const auto runs = store.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].status, c.row_status);
    if (c.row_status == "period-closed") {
      const ProcessResult closed =
          run_zarvo({"close", "--db", store.db(), "--run", std::to_string(runs[0].id), "--entries",
                     store.file("a.csv"), "--force"});
      EXPECT_EQ(closed.status, 3) << closed.err;
      EXPECT_TRUE(contains(closed.err, "not completed")) << closed.err;
    }
  }
}

// A store of an earlier zarvo (no RUNS, no RRU.RUN_ID) is refused by run
// with the way out, and init brings it up to date keeping its trace lines.
TEST_P(RunJournalTest, InitUpgradesAStoreWithoutTheJournal) {
  JournalStore store(GetParam());
  store.connection().append_trace("kept line");
  store.must("DROP TABLE RUNS");
  store.must("DROP INDEX RRU_RUN_ID");
  store.must("ALTER TABLE RRU DROP COLUMN RUN_ID");
  const std::vector<std::string> problems = store.connection().schema_problems();
  EXPECT_EQ(problems, (std::vector<std::string>{"table RRU has no column RUN_ID", "no table RUNS"}));
  const ProcessResult refused = run_zarvo(store.run_args({"--output", store.file("a.csv")}));
  EXPECT_EQ(refused.status, 2) << refused.err;
  EXPECT_TRUE(contains(refused.err, "zarvo init")) << refused.err;
  const ProcessResult init = run_zarvo({"init", "--db", store.db()});
  EXPECT_EQ(init.status, 0) << init.err;
  EXPECT_TRUE(store.connection().schema_problems().empty());
  const ProcessResult ran = run_zarvo(store.run_args({"--output", store.file("a.csv")}));
  EXPECT_EQ(ran.status, 3) << ran.err;
  std::vector<std::string> unowned;
  store.connection().scan(Table::RRU, [&](const Row& row) {
    if (std::holds_alternative<std::monostate>(row.at(2))) unowned.push_back(std::get<std::string>(row[1]));
  });
  EXPECT_EQ(unowned, std::vector<std::string>{"kept line"});
  EXPECT_EQ(store.trace_of(store.runs().at(0).id).size(), 5u);
}

// The way out a refused store is given names the store as the user named
// it - a server URL with its secrets masked - as one shell word: the
// command as printed, run by a shell, brings the store up to date.
TEST_P(RunJournalTest, TheInitHintNamesTheStoreAsGiven) {
  struct Case {
    const char* what;
    bool earlier;       // a store of an earlier zarvo, else one without any table
    const char* named;  // appended to the store's name: a secret on a server, a new file name on SQLite
    const char* hint;   // what follows the store's name in the hint
  };
  const bool sqlite = GetParam().name == std::string("sqlite");
  const std::vector<Case> cases =
      sqlite ? std::vector<Case>{{"earlier store, plain path", true, "", ""},
                                 {"earlier store, blank and quote in the path", true, "it's my store.db", ""},
                                 {"empty file, blank in the path", false, "new store.db", ""}}
             : std::vector<Case>{
                   {"earlier store, URL", true, "", ""},
                   {"earlier store, secret in the URL", true, "&sslpassword=Pw-hint-1", "&sslpassword=***"},
                   {"empty schema, secret in the URL", false, "&sslpassword=Pw-hint-2", "&sslpassword=***"}};
  for (const Case& c : cases) {
    JournalStore store(GetParam());
    std::string db = store.db();
    if (c.earlier) {
      store.must("DROP TABLE RUNS");
      store.must("DROP INDEX RRU_RUN_ID");
      store.must("ALTER TABLE RRU DROP COLUMN RUN_ID");
    } else {
      for (const store::TableSchema& table : store::kTables)
        store.must("DROP TABLE " + std::string(table.name));
    }
    if (sqlite && *c.named != '\0') {
      db = store.file(c.named);
      fs::copy_file(store.db(), db);
    } else if (!sqlite) {
      db += c.named;
    }
    const std::string shown = sqlite ? db : store.db() + c.hint;
    // One shell word: single quotes around what needs them, a quote inside as '"'"'.
    std::string word = "'";
    for (const char ch : shown) word += ch == '\'' ? std::string("'\"'\"'") : std::string(1, ch);
    word += "'";
    if (shown.find_first_of(" '&?*") == std::string::npos) word = shown;
    const std::string hint =
        std::string(c.earlier ? "upgrade it with: " : "create one with: ") + "zarvo init --db " + word;

    std::vector<std::string> args = store.run_args({"--output", store.file("a.csv")});
    args.at(2) = db;
    const ProcessResult refused = run_zarvo(args);
    EXPECT_EQ(refused.status, 2) << c.what << "\n" << refused.err;
    EXPECT_TRUE(contains(refused.err, hint + "\n"))
        << c.what << "\nexpected: " << hint << "\ngot: " << refused.err;
    if (c.named != std::string() && !sqlite) {
      EXPECT_FALSE(contains(refused.err, "Pw-hint")) << c.what << "\n" << refused.err;
    }
    if (!sqlite) continue;
    // What it says to do, as it says it, is enough.
    const std::string command = refused.err.substr(refused.err.find("zarvo init"));
    const ProcessResult upgraded =
        run_process("/bin/sh", {"-c", command},
                    {{"PATH", fs::path(ZARVO_BIN).parent_path().string() + ":/usr/bin:/bin"}});
    EXPECT_EQ(upgraded.status, 0) << c.what << "\n" << command << "\n" << upgraded.err;
    EXPECT_TRUE(store::open(db, store::Access::read_only)->schema_problems().empty()) << c.what;
  }
}

// A text JSON cannot carry unchanged stops the report, as it stops JSON
// entries: the report does not appear, the run exits 5 and is journaled as
// failed.
TEST_P(RunJournalTest, AReportTextThatIsNotUtf8IsNeverAltered) {
  JournalStore store(GetParam());
  if (store.connection().backend() != "sqlite") GTEST_SKIP() << "the server holds only valid UTF-8";
  store.must("UPDATE MSP SET EMPLEADO = CAST(x'45ff' || '" + std::string(40, 'e') +
             "' AS TEXT) WHERE N_PRESTAMO = 'P5'");
  const std::string report = store.file("report.json");
  const ProcessResult r =
      run_zarvo(store.run_args({"--output", store.file("entries.csv"), "--report", report}));
  EXPECT_EQ(r.status, 5) << r.err;
  EXPECT_TRUE(contains(r.err, "is not valid UTF-8")) << r.err;
  // The value is named in its own quotes, once.
  EXPECT_TRUE(contains(r.err, "value of loan P5 'E\\xFF")) << r.err;
  EXPECT_FALSE(contains(r.err, "''")) << r.err;
  EXPECT_FALSE(fs::exists(report));
  EXPECT_EQ(store.runs().at(0).status, "failed");
}

// A text too long for its field is read cut at the limit plus one byte (a
// key too long to page by at its first 80 bytes); where the cut lands
// inside a character of a valid text, the report carries the cut value
// with its bytes escaped, as check --format json does, and the run is the
// completed run it is without --report.
TEST_P(RunJournalTest, AValueCutInsideACharacterGoesEscapedIntoTheReport) {
  struct Case {
    std::string name;
    std::string sql;    // makes the stored text
    std::string loan;   // the report's n_prestamo of the loan not run
    std::string field;  // and its field
    std::string value;  // and its value, as JSON carries it
    // The value where the server cuts a text by characters, not bytes; "": the same.
    std::string server_value;
  };
  const std::string e40(40, 'e'), e39(39, 'e'), k79(79, 'k');
  const std::vector<Case> cases = {
      {"two-byte character", "UPDATE MSP SET EMPLEADO = '" + e40 + "\xC3\xA9x' WHERE N_PRESTAMO = 'P5'", "P5",
       "MSP.EMPLEADO", "'" + e40 + "\\xC3'", "'" + e40 + "\xC3\xA9'"},
      {"three-byte character", "UPDATE MSP SET EMPLEADO = '" + e39 + "\xE2\x82\xAC' WHERE N_PRESTAMO = 'P5'",
       "P5", "MSP.EMPLEADO", "'" + e39 + "\\xE2\\x82'", "'" + e39 + "\xE2\x82\xAC'"},
      {"four-byte character",
       "UPDATE MSP SET EMPLEADO = '" + e40 + "\xF0\x9F\x98\x80' WHERE N_PRESTAMO = 'P5'", "P5",
       "MSP.EMPLEADO", "'" + e40 + "\\xF0'", "'" + e40 + "\xF0\x9F\x98\x80'"},
      {"key too long to page by",
       "UPDATE MSP SET N_PRESTAMO = '" + k79 + "\xC3\xA9zz' WHERE N_PRESTAMO = 'P5'", k79 + "\\xC3...",
       "MSP.N_PRESTAMO", k79 + "\\xC3...", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JournalStore store(GetParam());
    store.must(c.sql);
    const std::string report = store.file("report.json");
    const ProcessResult r =
        run_zarvo(store.run_args({"--output", store.file("entries.csv"), "--report", report}));
    EXPECT_EQ(r.status, 3) << r.err;
    ASSERT_TRUE(fs::exists(report)) << r.err;
    const auto j = nlohmann::json::parse(read_file(report));
    std::string got_field, got_value;
    for (const auto& rejected : j.at("rejected"))
      if (rejected.at("n_prestamo") == c.loan) {
        got_field = rejected.at("field");
        got_value = rejected.at("value");
      }
    EXPECT_EQ(got_field, c.field) << "report: " << j.at("rejected").dump();
    const bool by_characters = store.connection().backend() == "postgres" && !c.server_value.empty();
    EXPECT_EQ(got_value, by_characters ? c.server_value : c.value) << "report: " << j.at("rejected").dump();
    EXPECT_EQ(j.at("status"), "completed");
    EXPECT_EQ(store.runs().at(0).status, "completed");
  }
}

// Why a loan that ran posted nothing, from the balance it read and whether
// the installment step ran its ledger statement.
TEST(NothingToDeductTest, ReasonFollowsWhatTheRunRead) {
  struct Case {
    const char* concept_code;
    std::optional<double> balance;
    std::size_t statements;
    const char* reason;
  };
  const std::vector<Case> cases{
      {"CUO", 500.0, 0, "not due"},
      {"CUO", std::nullopt, 0, "not due"},
      {"CUO", 0.0, 0, "not due"},
      {"CUO", 0.0, 1, "no balance"},
      {"CUO", -20.0, 1, "no balance"},
      {"CUO", 100.0, 1, "capped to zero"},
      {"", 100.0, 0, "no installment concept"},
      {"", 0.0, 0, "no balance"},
  };
  for (const Case& c : cases) {
    CMP cmp;
    cmp.Cpt_Cuota = c.concept_code;
    EXPECT_EQ(payroll::nothing_to_deduct_reason(cmp, c.balance, c.statements), c.reason)
        << "concept '" << c.concept_code << "' balance " << c.balance.value_or(-1) << " statements "
        << c.statements;
  }
}

// The run hands out each loan's outcome with its step and reason as
// values, filled where the fault was met; the report takes them as they are.
TEST_P(RunJournalTest, OutcomesCarryTheirStepAndReason) {
  JournalStore store(GetParam());
  payroll::RunOptions options;
  options.db = store.db();
  options.period = "2021-03";
  options.payroll_type = "MENS";
  options.threads = 2;
  std::map<std::string, payroll::LoanOutcome> outcomes;
  payroll::run_payroll(options, [&](const payroll::LoanOutcome& o) { outcomes.emplace(o.n_prestamo, o); });
  struct Case {
    const char* loan;
    payroll::LoanOutcome::Status status;
    const char* step;
    const char* reason_has;
  };
  const std::vector<Case> cases{
      {"P1", payroll::LoanOutcome::Status::Ran, "", ""},
      {"P5", payroll::LoanOutcome::Status::Rejected, "reading MSP.EMPLEADO", "longer than 40 bytes"},
      {"P6", payroll::LoanOutcome::Status::Failed, "reading SALDO.SALDO", "the balance is not used"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(outcomes.count(c.loan), 1u) << c.loan;
    const payroll::LoanOutcome& o = outcomes.at(c.loan);
    EXPECT_EQ(o.status, c.status) << c.loan;
    EXPECT_EQ(o.step, c.step) << c.loan << ": " << o.message;
    EXPECT_TRUE(contains(o.reason, c.reason_has)) << c.loan << ": reason '" << o.reason << "'";
    if (c.status == payroll::LoanOutcome::Status::Failed) {
      EXPECT_TRUE(contains(o.message, o.reason)) << c.loan;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, RunJournalTest,
                         ::testing::ValuesIn(store::test_support::store_factories()),
                         [](const ::testing::TestParamInfo<StoreFactory>& info) { return info.param.name; });

}  // namespace
}  // namespace zarvo::testing
