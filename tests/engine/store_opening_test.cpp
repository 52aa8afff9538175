// How the commands open the store --db names: a SQLite name that would not
// be a plain file (a file: URI and its parameters, an in-memory database)
// is refused; a store left in WAL mode where its folder cannot be written
// is refused with what to do; a store that a writer left unfinished opens
// for the read commands; init refuses another application's database.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "store/store.h"
#include "tests/store/store_factories.h"
#include "tests/support/process.h"

namespace zarvo::testing {
namespace {

using store::test_support::StoreFactory;
using store::test_support::TempDir;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Runs `sql` on the SQLite file `path` with SQLite itself.
void sqlite_exec(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK) << path;
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

std::vector<std::string> run_args(const std::string& db) {
  return {"run", "--db", db, "--period", "P", "--payroll-type", "T"};
}

// ---- SQLite names that are no plain file -----------------------------------------------

TEST(StoreOpeningTest, SqliteUrisAndMemoryDatabasesAreRefused) {
  struct Case {
    std::string what;
    std::string suffix;  // after "file:" and the path; the path is the case's store
    std::string says;
  };
  const Case cases[] = {
      {"no locking", "?nolock=1", "not as a file: URI"},
      {"a VFS without locks", "?vfs=unix-none", "not as a file: URI"},
      {"a VFS of dot files", "?vfs=unix-dotfile", "not as a file: URI"},
      {"an in-memory database by the file's name", "?mode=memory", "not as a file: URI"},
      {"a file taken as never changing", "?immutable=1", "not as a file: URI"},
      {"read-only", "?mode=ro", "not as a file: URI"},
      {"a shared cache", "?cache=shared", "not as a file: URI"},
      {"no power-safe overwrite", "?psow=0", "not as a file: URI"},
      {"no parameter at all", "", "not as a file: URI"},
  };
  for (const Case& c : cases) {
    TempDir folder;
    const std::string path = folder.file("store.db");
    const std::string uri = "file:" + path + c.suffix;
    const ProcessResult init = run_zarvo({"init", "--db", uri});
    EXPECT_EQ(init.status, 2) << c.what << "\n" << init.err;
    EXPECT_TRUE(contains(init.err, c.says)) << c.what << "\n" << init.err;
    EXPECT_FALSE(contains(init.err, "schema ready")) << c.what << "\n" << init.err;
    EXPECT_FALSE(std::filesystem::exists(path)) << c.what;

    // An existing store named by the URI: the run neither starts nor journals.
    ASSERT_EQ(run_zarvo({"init", "--db", path}).status, 0) << c.what;
    const ProcessResult run = run_zarvo(run_args(uri));
    EXPECT_EQ(run.status, 2) << c.what << "\n" << run.err;
    EXPECT_TRUE(contains(run.err, c.says)) << c.what << "\n" << run.err;
    EXPECT_EQ(store::open(path)->count(store::Table::RUNS), 0u) << c.what;
  }
  for (const std::string& memory : {std::string(":memory:"), std::string("file::memory:?cache=shared")}) {
    const ProcessResult init = run_zarvo({"init", "--db", memory});
    EXPECT_EQ(init.status, 2) << memory << "\n" << init.err;
    EXPECT_FALSE(contains(init.err, "schema ready")) << memory << "\n" << init.err;
  }
}

// A plain path is a path, whatever it holds; a name that begins with
// "file:" is one once it is written as a path.
TEST(StoreOpeningTest, PlainPathsWithUriCharactersAreFiles) {
  for (const std::string name : {"a?b.db", "x#y.db", "q?nolock=1", "sp ace&v=1.db"}) {
    TempDir folder;
    const std::string path = folder.file(name);
    const ProcessResult init = run_zarvo({"init", "--db", path});
    EXPECT_EQ(init.status, 0) << name << "\n" << init.err;
    EXPECT_TRUE(std::filesystem::exists(path)) << name;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1) << name;
    EXPECT_EQ(run_zarvo({"runs", "--db", path}).status, 0) << name;
  }
  TempDir folder;
  ASSERT_EQ(::chdir(folder.path().c_str()), 0);
  const ProcessResult init = run_zarvo({"init", "--db", "./file:store.db"});
  EXPECT_EQ(init.status, 0) << init.err;
  EXPECT_TRUE(std::filesystem::exists(folder.file("file:store.db")));
  ASSERT_EQ(::chdir("/"), 0);
}

// ---- WAL where the folder cannot be written ---------------------------------------------

// Runs zarvo with `args` while `folder` cannot be written: as root (whom
// permissions do not stop) in a mount namespace of its own where the folder
// is mounted read-only, else with the folder's write permission taken away.
// None when this machine allows neither.
std::optional<ProcessResult> run_zarvo_on_read_only(const std::string& folder,
                                                    const std::vector<std::string>& args) {
  if (::geteuid() != 0) {
    ::chmod(folder.c_str(), 0555);
    ProcessResult r = run_zarvo(args);
    ::chmod(folder.c_str(), 0755);
    return r;
  }
  const std::string script = "mount --bind -o ro \"$0\" \"$0\" && exec \"$@\"";
  const ProcessResult probe = run_process("unshare", {"--mount", "--", "sh", "-c", script, folder, "sh", "-c",
                                                      "! touch \"$0/probe\" 2>/dev/null", folder});
  if (probe.status != 0) return std::nullopt;
  std::vector<std::string> wrapped{"--mount", "--", "sh", "-c", script, folder, ZARVO_BIN};
  wrapped.insert(wrapped.end(), args.begin(), args.end());
  return run_process("unshare", wrapped);
}

TEST(StoreOpeningTest, AWalStoreWhoseFolderCannotBeWrittenSaysWhatToDo) {
  TempDir folder;
  const std::string path = folder.file("store.db");
  ASSERT_EQ(run_zarvo({"init", "--db", path}).status, 0);
  // As a process killed during a run leaves it, but for its -wal and -shm
  // files, which a later clean close of SQLite removes.
  sqlite_exec(path, "PRAGMA journal_mode=WAL");
  ASSERT_FALSE(std::filesystem::exists(path + "-shm"));
  const std::vector<std::vector<std::string>> commands{
      {"runs", "--db", path},
      {"check", "--db", path, "--period", "P", "--payroll-type", "T"},
      run_args(path),
      {"export", "--db", path, "--table", "TNM"},
      {"explain", "--db", path, "--period", "P", "--payroll-type", "T", "--loan", "L"},
      {"close", "--db", path, "--undo", "1"},
  };
  for (const auto& args : commands) {
    const auto r = run_zarvo_on_read_only(folder.path().string(), args);
    if (!r) GTEST_SKIP() << "no way here to make a folder that cannot be written";
    EXPECT_EQ(r->status, 2) << args[0] << "\n" << r->err;
    EXPECT_TRUE(contains(r->err, "in WAL mode")) << args[0] << "\n" << r->err;
    EXPECT_TRUE(contains(r->err, "folder cannot be written")) << args[0] << "\n" << r->err;
    EXPECT_TRUE(contains(r->err, "sqlite3 " + path + " 'PRAGMA journal_mode=DELETE'")) << args[0] << "\n"
                                                                                       << r->err;
  }
  // What the message says to do is enough.
  sqlite_exec(path, "PRAGMA journal_mode=DELETE");
  const auto r = run_zarvo_on_read_only(folder.path().string(), {"runs", "--db", path});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 0) << r->err;
}

// ---- a store that a writer left unfinished ---------------------------------------------

// The read commands, each on the demo store at `path`.
std::vector<std::vector<std::string>> read_commands(const std::string& path) {
  return {
      {"runs", "--db", path},
      {"check", "--db", path, "--period", "2021-02-2", "--payroll-type", "QUIN"},
      {"explain", "--db", path, "--period", "2021-02-2", "--payroll-type", "QUIN", "--loan", "P00001"},
      {"schedule", "--db", path, "--loan", "P00001", "--payroll-type", "QUIN", "--from", "2021-02-2"},
      {"export", "--db", path, "--table", "TNM"},
  };
}

// Leaves `path` as a writer killed in the middle of its work does: in a
// child process that ends without closing the store, either a transaction
// begun and never committed (a hot rollback journal beside the file) or,
// in WAL mode, a committed change whose WAL index is then wiped (as when
// the kill comes while it is being rewritten).
enum class Left { rollback_journal, wal_index };

void leave_unfinished(const std::string& path, Left left) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) ::_exit(1);
    const char* sql = left == Left::rollback_journal
                          ? "PRAGMA cache_size=1; BEGIN; UPDATE TNM SET FACTOR = FACTOR + 1; "
                            "INSERT INTO VSV (NOMBRE, VALOR) SELECT 'X' || ID, zeroblob(4000) FROM RUNS; "
                            "UPDATE TNM SET DIVISOR = 7"
                          : "PRAGMA journal_mode=WAL; UPDATE TNM SET DIVISOR = 7";
    ::_exit(sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  if (left == Left::wal_index) {
    std::filesystem::resize_file(path + "-shm", 0);
    std::filesystem::resize_file(path + "-shm", 32768);
  }
}

// The first TNM row as export gives it.
std::string tnm_rows(const std::string& path) {
  const ProcessResult r = run_zarvo({"export", "--db", path, "--table", "TNM"});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// Every read command opens such a store: a rollback journal is played back
// first (the uncommitted change undone), a WAL is read as it is (the
// committed change kept).
TEST(StoreOpeningTest, AStoreAWriterLeftUnfinishedOpensForEveryReadCommand) {
  TempDir demo;
  const std::string original = demo.file("demo.db");
  ASSERT_EQ(run_zarvo({"demo", "--db", original, "--loans", "3"}).status, 0);
  const std::string before = tnm_rows(original);
  for (const Left left : {Left::rollback_journal, Left::wal_index}) {
    const char* what = left == Left::rollback_journal ? "rollback journal" : "WAL index";
    for (std::size_t first = 0; first < read_commands("").size(); ++first) {
      TempDir folder;
      const std::string path = folder.file("store.db");
      std::filesystem::copy_file(original, path);
      leave_unfinished(path, left);
      const auto commands = read_commands(path);
      {
        const ProcessResult r = run_zarvo(commands[first]);
        EXPECT_EQ(r.status, 0) << what << ", first " << commands[first][0] << "\n" << r.err;
      }
      for (const auto& args : commands) {
        const ProcessResult r = run_zarvo(args);
        EXPECT_EQ(r.status, 0) << what << ", after " << commands[first][0] << ": " << args[0] << "\n"
                               << r.err;
      }
      EXPECT_FALSE(std::filesystem::exists(path + "-journal")) << what;
      const std::string after = tnm_rows(path);
      if (left == Left::rollback_journal) {
        EXPECT_EQ(after, before) << what << ": the uncommitted change shows";
      } else {
        EXPECT_NE(after, before) << what << ": the committed change is lost";
        EXPECT_NE(after.find(",7\n"), std::string::npos) << after;
      }
    }
  }
}

// Where the folder cannot be written the store is left as it is: a WAL is
// read from its files as they are; a rollback journal, which only a writer
// can play back, makes every read command say what happened and the one
// command that repairs it.
TEST(StoreOpeningTest, AStoreAWriterLeftUnfinishedInAFolderThatCannotBeWrittenSaysWhatToDo) {
  TempDir demo;
  const std::string original = demo.file("demo.db");
  ASSERT_EQ(run_zarvo({"demo", "--db", original, "--loans", "3"}).status, 0);
  for (const Left left : {Left::rollback_journal, Left::wal_index}) {
    const char* what = left == Left::rollback_journal ? "rollback journal" : "WAL index";
    TempDir folder;
    const std::string path = folder.file("store.db");
    std::filesystem::copy_file(original, path);
    leave_unfinished(path, left);
    const std::string file_before = read_file(path);
    for (const auto& args : read_commands(path)) {
      const auto r = run_zarvo_on_read_only(folder.path().string(), args);
      if (!r) GTEST_SKIP() << "no way here to make a folder that cannot be written";
      if (left == Left::wal_index) {
        EXPECT_EQ(r->status, 0) << what << ": " << args[0] << "\n" << r->err;
        continue;
      }
      EXPECT_EQ(r->status, 2) << what << ": " << args[0] << "\n" << r->err;
      EXPECT_TRUE(contains(r->err, "ended before it finished")) << what << ": " << args[0] << "\n" << r->err;
      EXPECT_TRUE(contains(r->err, "sqlite3 " + path + " 'PRAGMA journal_mode=DELETE'"))
          << what << ": " << args[0] << "\n"
          << r->err;
    }
    EXPECT_EQ(read_file(path), file_before) << what << ": the store was written";
    sqlite_exec(path, "PRAGMA journal_mode=DELETE");
    const auto r = run_zarvo_on_read_only(folder.path().string(), {"runs", "--db", path});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 0) << what << "\n" << r->err;
  }
}

// ---- init on a database that is not zarvo's ----------------------------------------------

class InitOnAnotherDatabase : public store::test_support::EveryBackend {};

// On SQLite the file is another application's: init adds nothing without
// --force and names the tables. A server schema is shared with other
// applications by design: init adds the schema beside their tables.
TEST_P(InitOnAnotherDatabase, IsRefusedOnSqliteUnlessForced) {
  auto store = GetParam().make();
  const bool sqlite = GetParam().name == std::string("sqlite");
  {
    auto connection = store->connect();
    for (const char* sql : {"CREATE TABLE customers (id INTEGER PRIMARY KEY, name TEXT)",
                            "CREATE TABLE \"Orders\" (id INTEGER, total REAL)"}) {
      auto made = connection->pass_through(sql);
      ASSERT_EQ(made->error_text(), "") << sql << ": " << made->driver_error();
    }
  }
  const ProcessResult init = run_zarvo({"init", "--db", store->db()});
  if (sqlite) {
    EXPECT_EQ(init.status, 2) << init.err;
    EXPECT_TRUE(contains(init.err, "not a zarvo store")) << init.err;
    EXPECT_TRUE(contains(init.err, "the tables Orders and customers")) << init.err;
    EXPECT_TRUE(contains(init.err, "--force")) << init.err;
    EXPECT_FALSE(contains(init.err, "schema ready")) << init.err;
    EXPECT_FALSE(store->connect()->has_schema());
    const ProcessResult forced = run_zarvo({"init", "--db", store->db(), "--force"});
    EXPECT_EQ(forced.status, 0) << forced.err;
  } else {
    EXPECT_EQ(init.status, 0) << init.err;
  }
  EXPECT_TRUE(store->connect()->has_schema());
  const std::vector<std::string> unrelated =
      sqlite ? std::vector<std::string>{"Orders", "customers"} : std::vector<std::string>{};
  EXPECT_EQ(store->connect()->unrelated_tables(), unrelated);
}

// A store of an earlier zarvo (its tables only, some missing) and an empty
// file are zarvo's to fill: init needs no --force there.
TEST_P(InitOnAnotherDatabase, AnEarlierStoreOrAnEmptyFileNeedsNoForce) {
  for (const bool earlier : {true, false}) {
    auto store = GetParam().make();
    if (earlier) {
      auto connection = store->connect();
      connection->create_schema();
      auto dropped = connection->pass_through("DROP TABLE RUNS");
      ASSERT_EQ(dropped->error_text(), "") << dropped->driver_error();
      ASSERT_FALSE(connection->has_schema());
    }
    const ProcessResult init = run_zarvo({"init", "--db", store->db()});
    EXPECT_EQ(init.status, 0) << (earlier ? "earlier store" : "empty") << "\n" << init.err;
    EXPECT_TRUE(store->connect()->has_schema());
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, InitOnAnotherDatabase,
                         ::testing::ValuesIn(store::test_support::store_factories()),
                         [](const ::testing::TestParamInfo<StoreFactory>& info) { return info.param.name; });

}  // namespace
}  // namespace zarvo::testing
