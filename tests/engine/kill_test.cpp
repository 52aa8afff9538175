// Commands killed with SIGKILL, as a failing machine ends them: after each
// kill the store is whole and opens for every read command, the command's
// effect is all or nothing, the journal says what happened, and running
// the command again gives what an uninterrupted one gives.
//
// The moments are a spread over each command's own duration, drawn from a
// seeded generator so that a failure can be repeated; the end of a run is
// also stopped at each of its named points (ZARVO_TEST_KILL_AT).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "datalib/record_codec.h"
#include "engine/journal/close_journal.h"
#include "engine/journal/run_journal.h"
#include "store/store.h"
#include "tests/store/store_factories.h"
#include "tests/support/process.h"

namespace zarvo::testing {
namespace {

using store::Row;
using store::Table;
using store::test_support::StoreFactory;
using store::test_support::TempDir;

constexpr int kKilled = 128 + 9;
constexpr int kLoans = 400;
constexpr const char* kPeriod = "2021-02-1";

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

std::string sha256_of(const std::string& path) {
  const ProcessResult r = run_process("sha256sum", {path});
  return r.out.substr(0, 64);
}

// A store of kLoans loans on the fortnightly payroll type QUIN, type T1
// (concepts CUO, INT, PCT), each with a balance on CUO, and the LIB rows
// the import loads, as a CSV file beside it. No connection is kept open
// between commands: on SQLite each command then meets the file as the
// killed one left it.
class KillStore {
 public:
  explicit KillStore(const StoreFactory& factory) : store_(factory.make()) {
    auto c = store_->connect();
    c->create_schema();
    // One transaction: a commit for each row would make the setup the
    // longest part of the test.
    EXPECT_EQ(c->pass_through("BEGIN")->error_text(), "");
    c->insert(Table::TNM, Row{"QUIN", 15.0, 1.0, 1.0});
    c->insert(Table::CPR, Row{kPeriod, "2021-02-01", "2021-02-15"});
    c->insert(Table::CMP, Row{"T1", "CUO", "INT", 0.0, "PCT", 0.0});
    c->register_setting("MSP:TpCalcInt", "N", "interest method", "Afanumerica");
    std::string lib = "EMPLEADO,N_PRESTAMO,FECHA,REFERENCIA,VALOR,ABONADO\n";
    for (int i = 0; i < kLoans; ++i) {
      char key[16];
      std::snprintf(key, sizeof key, "L%04d", i);
      const std::string loan = key;
      c->insert(Table::MSP,
                Row{loan, "E" + loan, "T1", "2021-01-01", 1200.0, std::int64_t{4}, std::int64_t{15}, "A",
                    24.0, std::int64_t{15}, std::int64_t{0}, "2021-01-31", "2021-01-31", 400.0, 1.0, ""});
      c->insert(Table::SALDO, Row{loan, "CUO", 1000.0 + i});
      for (int k = 0; k < 5; ++k)
        lib += "E" + loan + "," + loan + ",2021-0" + std::to_string(k % 9 + 1) + "-10,R" + std::to_string(k) +
               "," + std::to_string(10 + k) + ",0\n";
    }
    EXPECT_EQ(c->pass_through("COMMIT")->error_text(), "");
    std::FILE* f = std::fopen(lib_csv().c_str(), "w");
    std::fwrite(lib.data(), 1, lib.size(), f);
    std::fclose(f);
  }

  std::string db() const { return store_->db(); }
  std::string file(const std::string& name) const { return folder_.file(name); }
  std::string lib_csv() const { return folder_.file("lib.csv"); }
  bool sqlite() const { return !store::is_server_url(db()); }

  std::vector<std::string> run_args(const std::string& output) const {
    return {"run", "--db",     db(),   "--period",       kPeriod, "--payroll-type", "QUIN", "--threads",
            "2",   "--output", output, "--on-sql-error", "stop"};
  }
  std::vector<std::string> close_args(std::int64_t run, const std::string& entries) const {
    return {"close", "--db", db(), "--run", std::to_string(run), "--entries", entries};
  }
  std::vector<std::string> undo_args(std::int64_t close) const {
    return {"close", "--db", db(), "--undo", std::to_string(close)};
  }
  std::vector<std::string> import_args() const {
    return {"import", "--db", db(), "--table", "LIB", "--replace", lib_csv()};
  }

  // Every row of the tables the commands change, but the journals', in an
  // order that does not depend on the store.
  std::vector<std::string> content() {
    auto c = store_->connect();
    std::vector<std::string> rows;
    for (const store::TableSchema& table : store::kTables) {
      const std::string_view name = table.name;
      if (name == "RUNS" || name == "RRU" || name.starts_with("CLOSE")) continue;
      c->scan(table.table, [&](const Row& row) {
        std::string text(name);
        for (const store::Value& v : row) text.append("|").append(datalib::describe(v));
        rows.push_back(text);
      });
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  std::vector<payroll::RunRecord> runs() { return payroll::read_runs(*store_->connect()); }
  std::vector<payroll::CloseRecord> closes() { return payroll::read_closes(*store_->connect()); }

  // What must hold after any kill: SQLite finds the file whole, and every
  // read command opens the store (a failure names `when`).
  void expect_whole_and_readable(const std::string& when) {
    if (sqlite()) {
      auto c = store::open(db(), store::Access::read_only);
      auto r = c->pass_through("PRAGMA integrity_check");
      ASSERT_EQ(r->error_text(), "") << when << ": " << r->driver_error();
      ASSERT_TRUE(r->next()) << when;
      const store::Value v = r->value(0);
      const auto* text = std::get_if<std::string>(&v);
      EXPECT_TRUE(text && *text == "ok") << when << ": integrity_check says " << datalib::describe(v);
    }
    const std::vector<std::vector<std::string>> reads{
        {"runs", "--db", db()},
        {"check", "--db", db(), "--period", kPeriod, "--payroll-type", "QUIN"},
        {"explain", "--db", db(), "--period", kPeriod, "--payroll-type", "QUIN", "--loan", "L0001"},
        {"schedule", "--db", db(), "--loan", "L0001", "--payroll-type", "QUIN", "--from", kPeriod},
        {"export", "--db", db(), "--table", "SALDO"},
    };
    for (const auto& args : reads) {
      const ProcessResult r = run_zarvo(args);
      EXPECT_NE(r.status, 2) << when << ": " << args[0] << "\n" << r.err;
      EXPECT_FALSE(contains(r.err, "cannot open store")) << when << ": " << args[0] << "\n" << r.err;
    }
  }

 private:
  TempDir folder_;
  std::unique_ptr<store::test_support::TestStore> store_;
};

// What an uninterrupted run, close and import give, for comparison.
struct Reference {
  std::string output;                 // the run's output, byte for byte
  std::string sha256;                 // its digest
  std::vector<std::string> before;    // the store before anything ran
  std::vector<std::string> closed;    // after the run's close
  std::vector<std::string> imported;  // after the import, on the store as before
  std::chrono::microseconds run_time{}, close_time{}, undo_time{}, import_time{};
};

std::chrono::microseconds timed(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
}

Reference reference(const StoreFactory& factory) {
  Reference ref;
  KillStore s(factory);
  ref.before = s.content();
  const std::string out = s.file("out.csv");
  ref.run_time = timed([&] { EXPECT_EQ(run_zarvo(s.run_args(out)).status, 0); });
  ref.output = read_file(out);
  ref.sha256 = sha256_of(out);
  ref.close_time = timed([&] { EXPECT_EQ(run_zarvo(s.close_args(s.runs().back().id, out)).status, 0); });
  ref.closed = s.content();
  ref.undo_time = timed([&] { EXPECT_EQ(run_zarvo(s.undo_args(s.closes().back().id)).status, 0); });
  EXPECT_EQ(s.content(), ref.before);
  ref.import_time = timed([&] { EXPECT_EQ(run_zarvo(s.import_args()).status, 0); });
  ref.imported = s.content();
  EXPECT_NE(ref.imported, ref.before);
  EXPECT_NE(ref.closed, ref.before);
  return ref;
}

// `count` moments spread over [0, 1.3 * `duration`], from a fixed seed.
std::vector<std::chrono::microseconds> moments(std::chrono::microseconds duration, int count, unsigned seed) {
  std::mt19937 generator(seed);
  const double span = std::max<double>(static_cast<double>(duration.count()) * 1.3, 20000);
  std::vector<std::chrono::microseconds> out;
  for (int i = 0; i < count; ++i) {
    // One moment in each of `count` equal stretches, so that the spread
    // covers the whole life of the command.
    std::uniform_real_distribution<double> within(span * i / count, span * (i + 1) / count);
    out.emplace_back(static_cast<std::int64_t>(within(generator)));
  }
  return out;
}

int moment_count(const KillStore& s) { return s.sqlite() ? 16 : 8; }

class KillTest : public store::test_support::EveryBackend {
 protected:
  void SetUp() override {
    EveryBackend::SetUp();
    if (IsSkipped()) return;
    if (!GetParam().name.empty() && std::string(GetParam().name) == "postgres")
      std::fprintf(stderr,
                   "kill test: the PostgreSQL server is not this test's own (ZARVO_TEST_PG_URL), so it is "
                   "not restarted here; only the client is killed (KillRestartTest restarts a server of "
                   "its own)\n");
  }
};

// ---- the end of a run, at each of its named moments --------------------------------------

TEST_P(KillTest, ARunKilledAtEachMomentOfItsEndLeavesWhatItsJournalSays) {
  const Reference ref = reference(GetParam());
  struct Case {
    const char* point;
    bool output_in_place;  // the whole output stands under its name
    bool digest;           // the row, still "started", holds the output's digest
  };
  const Case cases[] = {
      {"run-journaled", false, false},
      {"run-output-journaled", false, true},
      {"run-output-in-place", true, true},
  };
  for (const Case& c : cases) {
    KillStore s(GetParam());
    const std::string out = s.file("out.csv");
    const ProcessResult killed = run_zarvo(s.run_args(out), {{"ZARVO_TEST_KILL_AT", c.point}});
    ASSERT_EQ(killed.status, kKilled) << c.point << "\n" << killed.err;
    s.expect_whole_and_readable(c.point);
    EXPECT_EQ(s.content(), ref.before) << c.point;
    EXPECT_EQ(std::filesystem::exists(out), c.output_in_place) << c.point;
    if (c.output_in_place) {
      EXPECT_EQ(read_file(out), ref.output) << c.point;
    }
    const auto runs = s.runs();
    ASSERT_EQ(runs.size(), 1u) << c.point;
    const payroll::RunRecord run = runs.back();
    EXPECT_EQ(run.status, "started") << c.point;
    EXPECT_EQ(run.output_sha256, c.digest ? ref.sha256 : "") << c.point;
    EXPECT_TRUE(contains(run_zarvo({"runs", "--db", s.db()}).out, "started (process gone)")) << c.point;

    // A plain close refuses the run; where the whole output is in place,
    // it says how to close it, and --recover does.
    const ProcessResult plain = run_zarvo(s.close_args(run.id, out));
    EXPECT_EQ(plain.status, 3) << c.point << "\n" << plain.err;
    EXPECT_EQ(contains(plain.err, "--recover"), c.output_in_place) << c.point << "\n" << plain.err;
    std::vector<std::string> recover = s.close_args(run.id, out);
    recover.push_back("--recover");
    const ProcessResult recovered = run_zarvo(recover);
    if (c.output_in_place) {
      EXPECT_EQ(recovered.status, 0) << c.point << "\n" << recovered.err;
      EXPECT_EQ(s.content(), ref.closed) << c.point;
      continue;
    }
    EXPECT_NE(recovered.status, 0) << c.point << "\n" << recovered.err;
    EXPECT_EQ(s.content(), ref.before) << c.point;
    // The run again, uninterrupted, and its close give what they give
    // on a store that never saw the kill.
    const ProcessResult again = run_zarvo(s.run_args(out));
    ASSERT_EQ(again.status, 0) << c.point << "\n" << again.err;
    EXPECT_EQ(read_file(out), ref.output) << c.point;
    EXPECT_EQ(run_zarvo(s.close_args(s.runs().back().id, out)).status, 0) << c.point;
    EXPECT_EQ(s.content(), ref.closed) << c.point;
  }
}

// ---- run, close, close --undo and import at moments spread over their lives ---------------

// How a command is stopped at a moment: killed, or cut off from its
// server by a restart.
struct Interruption {
  std::string verb;  // for the failure messages: "killed", "cut by a server restart"
  std::function<ProcessResult(const std::vector<std::string>&, std::chrono::microseconds)> apply;
  // Whether `status`, short of success, is how a command so stopped may end.
  std::function<bool(int)> stopped;
  // The run's journal states a stopped run may be left at.
  std::vector<std::string> run_states;
};

Interruption kill_interruption() {
  return {"killed",
          [](const auto& args, auto at) { return run_zarvo_killed_after(args, at); },
          [](int status) { return status == kKilled; },
          {"started"}};
}

void expect_status(const ProcessResult& r, const Interruption& how, const std::string& when) {
  if (r.status != 0) {
    EXPECT_TRUE(how.stopped(r.status)) << when << ": exit status " << r.status << "\n" << r.err;
  }
}

void expect_run_stopped(const StoreFactory& factory, const Reference& ref, std::chrono::microseconds at,
                        const std::string& when, const Interruption& how) {
  KillStore s(factory);
  const std::string out = s.file("out.csv");
  const ProcessResult r = how.apply(s.run_args(out), at);
  s.expect_whole_and_readable(when);
  EXPECT_EQ(s.content(), ref.before) << when;
  const auto runs = s.runs();
  ASSERT_LE(runs.size(), 1u) << when;
  const bool whole = std::filesystem::exists(out);
  if (whole) {
    EXPECT_EQ(read_file(out), ref.output) << when;
  }
  expect_status(r, how, when);
  if (r.status == 0) {
    ASSERT_EQ(runs.size(), 1u) << when;
    EXPECT_EQ(runs[0].status, "completed") << when;
  }
  std::int64_t closable = 0;  // the run whose output can be closed
  bool recover = false;
  if (!runs.empty()) {
    const payroll::RunRecord& run = runs[0];
    if (run.status == "completed") {
      EXPECT_TRUE(whole) << when;
      EXPECT_EQ(run.output_sha256, sha256_of(out)) << when;
      closable = run.id;
    } else {
      EXPECT_NE(std::find(how.run_states.begin(), how.run_states.end(), run.status), how.run_states.end())
          << when << ": the run is journaled " << run.status;
      // Whole under its name only once the journal holds its digest.
      if (whole) {
        EXPECT_EQ(run.output_sha256, sha256_of(out)) << when;
        closable = run.id;
        recover = true;
      }
    }
  } else {
    EXPECT_FALSE(whole) << when;
  }
  if (closable == 0) {
    ASSERT_EQ(run_zarvo(s.run_args(out)).status, 0) << when;
    EXPECT_EQ(read_file(out), ref.output) << when;
    closable = s.runs().back().id;
  }
  std::vector<std::string> close = s.close_args(closable, out);
  if (recover) close.push_back("--recover");
  const ProcessResult closed = run_zarvo(close);
  EXPECT_EQ(closed.status, 0) << when << "\n" << closed.err;
  EXPECT_EQ(s.content(), ref.closed) << when;
}

void expect_close_stopped(const StoreFactory& factory, const Reference& ref, bool undo,
                          std::chrono::microseconds at, const std::string& when, const Interruption& how) {
  KillStore s(factory);
  const std::string out = s.file("out.csv");
  ASSERT_EQ(run_zarvo(s.run_args(out)).status, 0) << when;
  const std::int64_t run = s.runs().back().id;
  if (undo) {
    ASSERT_EQ(run_zarvo(s.close_args(run, out)).status, 0) << when;
  }
  const std::int64_t close = undo ? s.closes().back().id : 0;
  const ProcessResult r = how.apply(undo ? s.undo_args(close) : s.close_args(run, out), at);
  s.expect_whole_and_readable(when);
  const std::vector<std::string> now = s.content();
  const auto closes = s.closes();
  const bool in_force =
      std::any_of(closes.begin(), closes.end(), [](const auto& c) { return c.status == "closed"; });
  // As before or as after, and the journal says which.
  if (now == ref.closed) {
    EXPECT_TRUE(in_force) << when << ": the balances moved, but no close is journaled";
  } else {
    EXPECT_EQ(now, ref.before) << when << ": neither as before nor as after";
    EXPECT_FALSE(in_force) << when << ": a close is journaled, but the balances did not move";
  }
  expect_status(r, how, when);
  if (r.status == 0) {
    EXPECT_EQ(in_force, !undo) << when << ": the command succeeded, but its effect is not there";
  }
  // Done again where it was not done, it gives the uninterrupted result.
  if (!undo && !in_force) {
    EXPECT_EQ(run_zarvo(s.close_args(run, out)).status, 0) << when;
  }
  if (undo && in_force) {
    EXPECT_EQ(run_zarvo(s.undo_args(close)).status, 0) << when;
  }
  EXPECT_EQ(s.content(), undo ? ref.before : ref.closed) << when;
}

void expect_import_stopped(const StoreFactory& factory, const Reference& ref, std::chrono::microseconds at,
                           const std::string& when, const Interruption& how) {
  KillStore s(factory);
  const ProcessResult r = how.apply(s.import_args(), at);
  s.expect_whole_and_readable(when);
  const std::vector<std::string> now = s.content();
  if (now != ref.imported) {
    EXPECT_EQ(now, ref.before) << when << ": neither as before nor as after";
  }
  expect_status(r, how, when);
  if (r.status == 0) {
    EXPECT_EQ(now, ref.imported) << when;
  }
  if (now != ref.imported) {
    ASSERT_EQ(run_zarvo(s.import_args()).status, 0) << when;
  }
  EXPECT_EQ(s.content(), ref.imported) << when;
}

std::string moment_name(const std::string& command, const Interruption& how, std::chrono::microseconds at,
                        unsigned seed, int moment) {
  return command + " " + how.verb + " at " + std::to_string(at.count()) + " us (seed " +
         std::to_string(seed) + ", moment " + std::to_string(moment) + ")";
}

// Each command stopped `count` times over its life, as `how` stops it.
void expect_every_command_stopped(const StoreFactory& factory, const Reference& ref, int count,
                                  const Interruption& how) {
  int moment = 0;
  for (const auto at : moments(ref.run_time, count, 101)) {
    expect_run_stopped(factory, ref, at, moment_name("run", how, at, 101, ++moment), how);
  }
  for (const bool undo : {false, true}) {
    const unsigned seed = undo ? 303 : 202;
    moment = 0;
    for (const auto at : moments(undo ? ref.undo_time : ref.close_time, count, seed)) {
      expect_close_stopped(factory, ref, undo, at,
                           moment_name(undo ? "close --undo" : "close", how, at, seed, ++moment), how);
    }
  }
  moment = 0;
  for (const auto at : moments(ref.import_time, count, 404)) {
    expect_import_stopped(factory, ref, at, moment_name("import", how, at, 404, ++moment), how);
  }
}

TEST_P(KillTest, ARunKilledAtAnyMomentChangesNothingAndIsJournaledAsItEnded) {
  const Reference ref = reference(GetParam());
  KillStore probe(GetParam());
  int moment = 0;
  for (const auto at : moments(ref.run_time, moment_count(probe), 101)) {
    expect_run_stopped(GetParam(), ref, at, moment_name("run", kill_interruption(), at, 101, ++moment),
                       kill_interruption());
  }
}

TEST_P(KillTest, ACloseOrItsUndoKilledAtAnyMomentIsWholeOrNotThere) {
  const Reference ref = reference(GetParam());
  KillStore probe(GetParam());
  for (const bool undo : {false, true}) {
    const unsigned seed = undo ? 303 : 202;
    int moment = 0;
    for (const auto at : moments(undo ? ref.undo_time : ref.close_time, moment_count(probe), seed)) {
      expect_close_stopped(
          GetParam(), ref, undo, at,
          moment_name(undo ? "close --undo" : "close", kill_interruption(), at, seed, ++moment),
          kill_interruption());
    }
  }
}

TEST_P(KillTest, AnImportKilledAtAnyMomentLoadsAllOrNothing) {
  const Reference ref = reference(GetParam());
  KillStore probe(GetParam());
  int moment = 0;
  for (const auto at : moments(ref.import_time, moment_count(probe), 404)) {
    expect_import_stopped(GetParam(), ref, at, moment_name("import", kill_interruption(), at, 404, ++moment),
                          kill_interruption());
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, KillTest, ::testing::ValuesIn(store::test_support::store_factories()),
                         [](const ::testing::TestParamInfo<StoreFactory>& info) { return info.param.name; });

// ---- the PostgreSQL server restarted "immediate" while a command goes ---------------------

// A PostgreSQL server of this test's own, from scripts/pg-test-server.sh in
// a temporary folder: its password file is the one libpq reads (here and in
// the commands run) while it stands; stopped and removed when destroyed.
class OwnedServer {
 public:
  OwnedServer() {
    const ProcessResult r = run_process(ZARVO_PG_TEST_SERVER, {"start", folder_.path().string()});
    status_ = r.status;
    error_ = r.err;
    if (status_ != 0) return;
    std::istringstream env(read_file(folder_.file("env")));
    std::string passfile;
    for (std::string line; std::getline(env, line);) {
      const auto value = [&](std::string_view name) {
        const std::string prefix = "export " + std::string(name) + "=";
        return line.starts_with(prefix) ? line.substr(prefix.size()) : std::string();
      };
      if (const std::string v = value("ZARVO_TEST_PG_URL"); !v.empty()) url_ = v;
      if (const std::string v = value("PGPASSFILE"); !v.empty()) passfile = v;
    }
    if (const char* old = std::getenv("PGPASSFILE")) old_passfile_ = old;
    ::setenv("PGPASSFILE", passfile.c_str(), 1);
  }
  ~OwnedServer() {
    // Also after a start that failed half-way: stop does nothing where no server runs.
    run_process(ZARVO_PG_TEST_SERVER, {"stop", folder_.path().string()});
    if (old_passfile_) {
      ::setenv("PGPASSFILE", old_passfile_->c_str(), 1);
    } else {
      ::unsetenv("PGPASSFILE");
    }
  }
  OwnedServer(const OwnedServer&) = delete;
  OwnedServer& operator=(const OwnedServer&) = delete;

  int status() const { return status_; }  // of the start: 3 when no server binaries are installed
  const std::string& error() const { return error_; }
  const std::string& url() const { return url_; }

  // Ended as a crash ends it, and back once it accepts connections.
  ProcessResult restart() const {
    return run_process(ZARVO_PG_TEST_SERVER, {"restart", folder_.path().string()});
  }

 private:
  TempDir folder_;
  int status_ = -1;
  std::string error_;
  std::string url_;
  std::optional<std::string> old_passfile_;
};

TEST(KillRestartTest, EveryCommandCutByAnImmediateServerRestartIsWholeOrNotThere) {
  const OwnedServer server;
  if (server.status() == 3)
    GTEST_SKIP() << "no PostgreSQL server binaries to start a server of this test's own";
  ASSERT_EQ(server.status(), 0) << server.error();
  ASSERT_FALSE(server.url().empty());
  const std::string url = server.url();
  const StoreFactory factory{"owned_postgres", [] { return std::string(); },
                             [url] {
                               return std::unique_ptr<store::test_support::TestStore>(
                                   std::make_unique<store::test_support::PostgresTestStore>(url));
                             }};
  const Reference ref = reference(factory);
  const Interruption restart{"cut by a server restart",
                             [&server](const std::vector<std::string>& args, std::chrono::microseconds at) {
                               ProcessResult restarted;
                               std::thread restarter([&] {
                                 std::this_thread::sleep_for(at);
                                 restarted = server.restart();
                               });
                               const ProcessResult r = run_zarvo(args);
                               restarter.join();
                               EXPECT_EQ(restarted.status, 0) << "the server did not restart\n"
                                                              << restarted.err;
                               return r;
                             },
                             // A failure the command reports, not a crash.
                             [](int status) { return status > 0 && status < 128; },
                             {"started", "failed"}};
  expect_every_command_stopped(factory, ref, 4, restart);
}

}  // namespace
}  // namespace zarvo::testing
