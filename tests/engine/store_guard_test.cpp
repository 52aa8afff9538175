// The runner against stores that are not what it expects: files that are no
// store, schemas with gaps, keys that cannot be paged, texts too large for
// their fields, and what a run leaves behind in a SQLite file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/run_command/demo_store.h"
#include "store/schema.h"
#include "store/store.h"
#include "tests/store/store_factories.h"
#include "tests/support/process.h"

namespace zarvo::testing {
namespace {

using store::test_support::StoreFactory;
using store::test_support::TempDir;

constexpr std::size_t kLoans = 60;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::vector<std::string> run_args(const std::string& db, std::vector<std::string> extra = {}) {
  std::vector<std::string> args{
      "run", "--db", db, "--period", payroll::kDemoPeriod, "--payroll-type", payroll::kDemoPayrollType};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

std::vector<std::string> explain_args(const std::string& db) {
  return {
      "explain", "--db",  db, "--period", payroll::kDemoPeriod, "--payroll-type", payroll::kDemoPayrollType,
      "--loan",  "P00001"};
}

void must(store::Connection& db, const std::string& sql) {
  auto result = db.pass_through(sql);
  ASSERT_EQ(result->error_text(), "") << sql << ": " << result->driver_error();
}

// ---- SQLite files: what a run and an explanation leave behind --------------------

// A demo store in a SQLite file of its own, no connection left open.
class SqliteFile {
 public:
  explicit SqliteFile(std::size_t loans = kLoans) {
    auto db = store::open(path(), true);
    payroll::build_demo_store(*db, loans);
  }
  std::string path() const { return dir_.file("store.db"); }
  const TempDir& dir() const { return dir_; }

  std::string journal_mode() const {
    auto db = store::open(path(), store::Access::read_only);
    auto result = db->pass_through("PRAGMA journal_mode");
    if (!result->next()) return "(none)";
    return std::get<std::string>(result->value(0));
  }

 private:
  TempDir dir_;
};

TEST(StoreGuard, ARunLeavesTheJournalModeAsItFoundIt) {
  struct Case {
    std::string what;
    std::vector<std::string> extra;  // after the run arguments
    int status;
  };
  const Case cases[] = {
      {"a completed run", {}, 0},
      {"a run on two threads", {"--threads", "2"}, 0},
      {"a run that cannot start", {"--loan", "NO-SUCH-LOAN"}, 2},
  };
  for (const std::string mode : {"delete", "wal"}) {  // the modes a file keeps
    for (const Case& c : cases) {
      SqliteFile file;
      {
        // Straight through SQLite: a store connection puts back the mode it found.
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(file.path().c_str(), &raw), SQLITE_OK);
        const std::string pragma = "PRAGMA journal_mode=" + mode;
        EXPECT_EQ(sqlite3_exec(raw, pragma.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(raw);
      }
      ASSERT_EQ(file.journal_mode(), mode);
      const ProcessResult r = run_zarvo(run_args(file.path(), c.extra));
      EXPECT_EQ(r.status, c.status) << mode << ", " << c.what << ": " << r.err;
      EXPECT_EQ(file.journal_mode(), mode) << c.what;
      if (mode != "wal") {
        EXPECT_FALSE(std::filesystem::exists(file.path() + "-wal")) << mode << ", " << c.what;
      }
    }
  }
}

TEST(StoreGuard, ExplainWritesNothing) {
  SqliteFile file;
  const std::string before = read_file(file.path());
  const auto files_before = std::distance(std::filesystem::directory_iterator(file.dir().path()),
                                          std::filesystem::directory_iterator());
  const ProcessResult r = run_zarvo(explain_args(file.path()));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_file(file.path()) == before) << "the file changed";
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.dir().path()),
                          std::filesystem::directory_iterator()),
            files_before)
      << "a file appeared beside the store";
  EXPECT_EQ(file.journal_mode(), "delete");
}

// Only init and demo make a store: anything else is left exactly as it was.
TEST(StoreGuard, AFileThatIsNoStoreIsReportedAndLeftUntouched) {
  struct Case {
    std::string what;
    std::string content;
  };
  const Case cases[] = {
      {"an empty file", ""},
      {"a text file", "these are my notes, not a database\n"},
      {"a file of zero bytes and more", std::string(4096, '\0')},
  };
  for (const Case& c : cases) {
    for (const auto& args : {run_args("{db}"), explain_args("{db}")}) {
      TempDir dir;
      const std::string path = dir.file("notes.db");
      std::ofstream(path, std::ios::binary) << c.content;
      std::vector<std::string> with_path = args;
      for (auto& a : with_path)
        if (a == "{db}") a = path;
      const ProcessResult r = run_zarvo(with_path);
      EXPECT_EQ(r.status, 2) << c.what << ", " << args[0] << ": " << r.err;
      EXPECT_TRUE(contains(r.err, "not a zarvo store")) << c.what << ", " << args[0] << ": " << r.err;
      EXPECT_TRUE(read_file(path) == c.content) << c.what << ", " << args[0] << ": the file changed";
      EXPECT_FALSE(std::filesystem::exists(path + "-wal")) << c.what << ", " << args[0];
    }
  }
}

// ---- every store backend ----------------------------------------------------------

class StoreGuardOnEveryStore : public ::testing::TestWithParam<StoreFactory> {
 protected:
  void SetUp() override {
    if (const std::string why = GetParam().unavailable(); !why.empty()) GTEST_SKIP() << why;
    store_ = GetParam().make();
    db_ = store_->connect();
    payroll::build_demo_store(*db_, kLoans);
  }
  std::unique_ptr<store::test_support::TestStore> store_;
  std::unique_ptr<store::Connection> db_;
};

TEST_P(StoreGuardOnEveryStore, AMissingColumnIsNamedByInitAndByRun) {
  struct Case {
    std::string sql;
    std::string named;
    std::string first = "";  // run before sql, when not empty
  };
  const Case cases[] = {
      {"ALTER TABLE MSP DROP COLUMN TIPO", "table MSP has no column TIPO"},
      // SQLite drops no column that an index names: the index goes first.
      {"ALTER TABLE LIB DROP COLUMN REFERENCIA", "table LIB has no column REFERENCIA",
       "DROP INDEX LIB_SUSPECT"},
      {"DROP TABLE CPTVAR", "no table CPTVAR"},
  };
  for (const Case& c : cases) {
    auto store = GetParam().make();
    auto db = store->connect();
    payroll::build_demo_store(*db, 3);
    if (!c.first.empty()) must(*db, c.first);
    must(*db, c.sql);
    db.reset();
    const ProcessResult run = run_zarvo(run_args(store->db()));
    EXPECT_EQ(run.status, 2) << c.sql << ": " << run.err;
    EXPECT_TRUE(contains(run.err, c.named)) << c.sql << ": " << run.err;
    EXPECT_TRUE(run.out.empty()) << c.sql << ": " << run.out;

    const ProcessResult init = run_zarvo({"init", "--db", store->db()});
    // init makes a missing table; a missing column it cannot add.
    if (c.named.starts_with("no table")) {
      EXPECT_EQ(init.status, 0) << c.sql << ": " << init.err;
      continue;
    }
    EXPECT_EQ(init.status, 2) << c.sql << ": " << init.err;
    EXPECT_TRUE(contains(init.err, c.named)) << c.sql << ": " << init.err;
    EXPECT_FALSE(contains(init.err, "ready")) << c.sql << ": " << init.err;
  }
}

// A loan type of a megabyte is read only one byte past its limit, and its
// loan is reported with the field and a cut value; the other loans run.
TEST_P(StoreGuardOnEveryStore, AHugeTextIsRejectedWithACutValue) {
  const bool postgres = db_->backend() == "postgres";
  must(*db_, postgres ? "UPDATE MSP SET TIPO = repeat('T', 1048576) WHERE N_PRESTAMO = 'P00002'"
                      : "UPDATE MSP SET TIPO = printf('%.*c', 1048576, 'T') WHERE N_PRESTAMO = 'P00002'");
  const ProcessResult r = run_zarvo(run_args(store_->db()));
  EXPECT_EQ(r.status, 3) << r.err.substr(0, 2000);
  const std::string report = "zarvo: loan P00002 not run: field MSP.TIPO value '" + std::string(41, 'T') +
                             "': longer than 40 bytes\n";
  EXPECT_TRUE(contains(r.err, report)) << r.err.substr(0, 2000);
  EXPECT_LT(r.err.size(), 10000u) << "the whole text reached a message";
  EXPECT_TRUE(contains(r.out, ",P00001,")) << "the other loans run";
}

INSTANTIATE_TEST_SUITE_P(Backends, StoreGuardOnEveryStore,
                         ::testing::ValuesIn(store::test_support::store_factories()),
                         [](const auto& info) { return info.param.name; });

// ---- keys that cannot be paged -----------------------------------------------------

// Keys of SQLite's other storage classes and keys too long for the field,
// around page boundaries (a page is 512 loans): each is reported once and
// not run, and every other loan is written once, as without them.
TEST(StoreGuard, KeysThatAreNoTextAreReportedOnceAndNotRun) {
  SqliteFile file(1100);
  const std::string clean_output = file.dir().file("clean.csv");
  const ProcessResult clean = run_zarvo(run_args(file.path(), {"--output", clean_output}));
  ASSERT_EQ(clean.status, 0) << clean.err;

  std::string others;  // every MSP column but the key
  const auto& columns = store::schema_of(store::Table::MSP).columns;
  for (std::size_t i = 1; i < columns.size(); ++i) others += ", " + std::string(columns[i].name);
  struct Key {
    std::string sql;     // the key, as SQL
    std::string source;  // the loan it copies
    std::string report;  // how its loan is named
  };
  const Key keys[] = {
      {"CAST('P00512' AS BLOB)", "P00512",
       "zarvo: loan x'503030353132' not run: field MSP.N_PRESTAMO "
       "value x'503030353132': not a text (a BLOB)"},
      {"CAST('P00513' AS BLOB)", "P00513", "zarvo: loan x'503030353133' not run"},
      {"x'00'", "P01024", "zarvo: loan x'00' not run"},
      {"'P00001' || printf('%.*c', 60, 'x')", "P00001",
       "zarvo: loan P00001" + std::string(60, 'x') + " not run: field MSP.N_PRESTAMO value 'P00001" +
           std::string(60, 'x') + "': longer than 40 bytes (66)"},
  };
  {
    auto db = store::open(file.path());
    for (const Key& key : keys)
      must(*db, "INSERT INTO MSP (N_PRESTAMO" + others + ") SELECT " + key.sql + others +
                    " FROM MSP WHERE N_PRESTAMO = '" + key.source + "'");
  }
  const std::string output = file.dir().file("entries.csv");
  const ProcessResult r = run_zarvo(run_args(file.path(), {"--output", output, "--threads", "3"}));
  EXPECT_EQ(r.status, 3) << r.err;
  for (const Key& key : keys) EXPECT_EQ(occurrences(r.err, key.report), 1u) << key.report << "\n" << r.err;
  EXPECT_TRUE(contains(r.err, "1100 loans run (") && contains(r.err, "), 4 not run,")) << r.err;
  EXPECT_TRUE(read_file(output) == read_file(clean_output)) << "the entries differ";
}

}  // namespace
}  // namespace zarvo::testing
