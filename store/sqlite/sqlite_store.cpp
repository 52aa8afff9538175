// The SQLite store. One sqlite3 handle per Connection, opened in SQLite's
// multi-thread mode (SQLITE_OPEN_NOMUTEX): the handle takes no lock of its
// own, which is right because a Connection is used by one thread at a time.
// Several connections, each on its own thread, share one file through WAL
// (readers never wait for the writer) and a 30 s busy timeout (writers
// queue for the write lock instead of failing with "database is locked").
//
// Statements that run again and again are compiled once per connection, on
// first use (the schema may not exist when the connection opens), and kept;
// each use leaves them reset and unbound.
#include "sqlite/sqlite_store.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <variant>

#include "store/backend_rules.h"
#include "sqlite/sqlite_claim_reads.h"
#include "sqlite/sqlite_result.h"
#include "sql/close_statements.h"
#include "sql/statements.h"
#include "sqlite/sqlite_sql.h"
#include "sqlite/sqlite_statement.h"
#include "shared/shared_connection.h"

namespace zarvo::store {
namespace {

using sqlite::Statement;
using sqlite_sql::kDialect;

constexpr int kBusyTimeoutMs = 30000;
constexpr std::size_t kTableCount = kTables.size();

// Memory statistics take one process-wide mutex on every allocation, which
// serialises connections that run on separate threads; nothing here reads
// them. The setting only takes before SQLite initialises: if another part of
// the process got there first, sqlite3_config() refuses and SQLite runs on
// as it was set up.
void configure_sqlite_once() {
  static std::once_flag once;
  std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

struct CloseDatabase {
  // _v2: a pass-through Result still alive keeps the handle until it goes.
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Database = std::unique_ptr<sqlite3, CloseDatabase>;

// SQLite's rule for a declared type: one naming INT is an integer column
// (checked first); else CHAR, CLOB or TEXT make it a text column.
bool has_text_affinity(std::string_view declared_type) {
  const std::string declared = upper(declared_type);
  const auto names = [&](const char* part) { return declared.find(part) != std::string::npos; };
  if (names("INT")) return false;
  return names("CHAR") || names("CLOB") || names("TEXT");
}

struct RowidRange {
  std::int64_t first = 0;
  std::int64_t last = 0;
  bool empty = true;
};

// Piece `part` of `parts` of the rowids [low, high]: near-equal stretches,
// the last one reaching `high`. Worked out as offsets from `low` in
// unsigned arithmetic, so that rowids at both ends of the 64-bit range
// neither overflow nor leave a gap.
RowidRange rowid_piece(std::int64_t low, std::int64_t high, std::size_t part, std::size_t parts) {
  const std::uint64_t width = static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low);
  const std::uint64_t span = width / parts + 1;  // >= 1; span * parts > width
  const auto start = static_cast<std::uint64_t>(part);
  if (start > width / span) return {};  // no rowid is left for this piece
  const std::uint64_t first = start * span;
  const std::uint64_t last = part + 1 == parts ? width : std::min(width, first + span - 1);
  if (first > last) return {};
  const auto at = [low](std::uint64_t offset) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(low) + offset);
  };
  return {at(first), at(last), false};
}

// Leaves a kept statement reset and unbound however the call ends, so that
// it holds no read snapshot and no pointer into the caller's text.
class InUse {
 public:
  explicit InUse(Statement& stmt) : stmt_(stmt) {}
  ~InUse() { stmt_.reset(); }
  InUse(const InUse&) = delete;
  InUse& operator=(const InUse&) = delete;

 private:
  Statement& stmt_;
};

// Any member function may throw StoreError naming the store, what was being
// done and SQLite's text; find, rows_after and insert also throw
// std::invalid_argument for a table or row shape the interface rules out.
// zarvo_in_shard(key, shard, count): 1 when the key is in that shard by
// store/loan_shard.h, else 0, for the paging by shard; NULL for a NULL key
// or a count below 1.
void in_shard_function(sqlite3_context* context, int, sqlite3_value** args) {
  const std::int64_t shard = sqlite3_value_int64(args[1]);
  const std::int64_t count = sqlite3_value_int64(args[2]);
  if (sqlite3_value_type(args[0]) == SQLITE_NULL || count < 1 || count > UINT32_MAX) {
    sqlite3_result_null(context);
    return;
  }
  // Bytes as the paging reads them: a text's, or a BLOB's as they are.
  const void* bytes =
      sqlite3_value_type(args[0]) == SQLITE_BLOB ? sqlite3_value_blob(args[0]) : sqlite3_value_text(args[0]);
  const auto size = static_cast<std::size_t>(sqlite3_value_bytes(args[0]));
  const std::string_view key(bytes ? static_cast<const char*>(bytes) : "", bytes ? size : 0);
  sqlite3_result_int(context, shard_of(key, static_cast<std::uint32_t>(count)) == shard ? 1 : 0);
}

class SqliteConnection final : public SharedConnection {
 public:
  // `restore_journal_mode`: the mode to put the file back in when this
  // connection closes ("" to leave it as it is).
  SqliteConnection(std::string path, Database db, std::string restore_journal_mode)
      : SharedConnection(kDialect),
        path_(std::move(path)),
        db_(std::move(db)),
        restore_journal_mode_(std::move(restore_journal_mode)) {
    // Fails only without memory; the paging by shard then fails to prepare
    // and says so.
    sqlite3_create_function_v2(db_.get(), "zarvo_in_shard", 3,
                               SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                               in_shard_function, nullptr, nullptr, nullptr);
  }

  // Writes the log of its batches back into the file (see write_batch()),
  // not waiting for a reader. Puts the file back in the journal mode it had
  // before this connection switched it to WAL. That takes the file to itself, so it works only
  // once every other connection has closed; while one is still open (a
  // second run, say) the file stays in WAL, which loses nothing. Not
  // waiting: the others may stay open for long.
  ~SqliteConnection() override {
    if (checkpoint_deferred_)
      sqlite3_wal_checkpoint_v2(db_.get(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    if (restore_journal_mode_.empty()) return;
    sqlite3_busy_timeout(db_.get(), 0);
    const std::string pragma = "PRAGMA journal_mode=" + restore_journal_mode_;
    sqlite3_exec(db_.get(), pragma.c_str(), nullptr, nullptr, nullptr);
  }

  std::string_view backend() const override { return "sqlite"; }
  std::string display_name() const override { return path_; }

  bool has_schema() override {
    Statement stmt;
    const std::string sql = sqlite_sql::count_tables();
    if (int rc = Statement::prepare(db_.get(), sql, stmt); rc != SQLITE_OK)
      fail(rc, sqlite3_errmsg(db_.get()), "reading the schema");
    const int rc = stmt.step();
    if (rc != SQLITE_ROW) fail(rc, stmt.error_message(), "reading the schema");
    return sqlite3_column_int64(stmt.get(), 0) == static_cast<std::int64_t>(kTableCount);
  }

  // SQLite's own tables (sqlite_sequence, sqlite_stat1, ...) are not counted.
  std::vector<std::string> unrelated_tables() override {
    Statement stmt;
    const char* sql =
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
        "ORDER BY name";
    if (int rc = Statement::prepare(db_.get(), sql, stmt); rc != SQLITE_OK)
      fail(rc, sqlite3_errmsg(db_.get()), "reading the schema");
    std::vector<std::string> unrelated;
    int rc;
    while ((rc = stmt.step()) == SQLITE_ROW) {
      const Row row = stmt.row();
      const auto* name = std::get_if<std::string>(&row.at(0));
      if (name == nullptr) continue;
      const bool ours = std::any_of(kTables.begin(), kTables.end(),
                                    [&](const TableSchema& schema) { return upper(*name) == schema.name; });
      if (!ours) unrelated.push_back(*name);
    }
    if (rc != SQLITE_DONE) fail(rc, stmt.error_message(), "reading the schema");
    return unrelated;
  }

  std::unique_ptr<Result> pass_through(std::string_view sql) override {
    if (auto read = claim_.take_statement(sql)) return read;
    return sqlite::run_pass_through(db_.get(), sql);
  }

  // A balance the claim read ahead is answered from that read.
  std::optional<double> balance(std::string_view loan, std::string_view concept_code) override {
    if (const sqlite::ClaimReads::Balance* read =
            claim_.balance(trim_trailing_blanks(loan), trim_trailing_blanks(concept_code)))
      return read->value ? std::optional(balance_value(*read->value, read->blob)) : std::nullopt;
    return SharedConnection::balance(loan, concept_code);
  }

  // A run's batches, one commit each, while the run's readers hold their
  // snapshots: a checkpoint after a commit could write back only what no
  // snapshot still needs, and so would do its work again at every commit.
  // The log is written back once, when this connection closes (after the
  // run's snapshots ended), or by the last connection to close the file.
  // Every commit is in the log as before: a process killed meanwhile loses
  // nothing committed, and the next connection reads the log.
  void write_batch(const std::vector<RunWrite>& writes) override {
    if (!checkpoint_deferred_) {
      sqlite3_wal_autocheckpoint(db_.get(), 0);
      checkpoint_deferred_ = true;
    }
    Connection::write_batch(writes);
  }

  bool reads_rows_where_used() const override { return true; }

  void scan_ledger_suspects(std::size_t max_reference_bytes, double real_limit,
                            const std::function<void(const Row&)>& each) override {
    if (indexed(max_reference_bytes, real_limit)) {
      indexed_ledger_suspects(each);
      return;
    }
    ledger_suspects_between(std::numeric_limits<std::int64_t>::min(),
                            std::numeric_limits<std::int64_t>::max(), max_reference_bytes, real_limit, each);
  }

  // Pieces are ranges of rowid: each walks its own stretch of the table.
  void scan_ledger_suspects_part(std::size_t part, std::size_t parts, std::size_t max_reference_bytes,
                                 double real_limit, const std::function<void(const Row&)>& each) override {
    if (parts <= 1) {
      if (part == 0) scan_ledger_suspects(max_reference_bytes, real_limit, each);
      return;
    }
    const Doing doing{"reading", "LIB"};
    Statement stmt;
    if (int rc = Statement::prepare(db_.get(), "SELECT min(rowid), max(rowid) FROM LIB", stmt);
        rc != SQLITE_OK)
      fail(rc, sqlite3_errmsg(db_.get()), doing);
    if (int rc = stmt.step(); rc != SQLITE_ROW) fail(rc, stmt.error_message(), doing);
    if (sqlite3_column_type(stmt.get(), 0) == SQLITE_NULL) return;  // no rows
    const std::int64_t low = sqlite3_column_int64(stmt.get(), 0);
    const std::int64_t high = sqlite3_column_int64(stmt.get(), 1);
    const RowidRange range = rowid_piece(low, high, part, parts);
    if (range.empty) return;
    ledger_suspects_between(range.first, range.last, max_reference_bytes, real_limit, each);
  }

  // Reading the index costs what its rows cost: splitting it saves nothing.
  std::size_t ledger_suspect_parts(std::size_t most, std::size_t max_reference_bytes,
                                   double real_limit) override {
    return indexed(max_reference_bytes, real_limit) ? 1 : most;
  }

  // IMMEDIATE takes the write lock at once (waiting up to the busy
  // timeout), so a transaction never fails later on upgrading a read.
  void begin() override {
    Statement& stmt = kept(
        begin_, [] { return std::string("BEGIN IMMEDIATE"); }, "beginning a transaction");
    InUse use(stmt);
    run_to_end(stmt, "beginning a transaction");
  }

  void commit() override {
    Statement& stmt = kept(
        commit_, [] { return std::string("COMMIT"); }, "committing");
    InUse use(stmt);
    run_to_end(stmt, "committing");
  }

  // A deferred transaction takes its snapshot at its first read, so one is
  // made at once; every later statement then runs inside it instead of
  // taking and dropping the file's read lock each time.
  bool begin_snapshot() override {
    execute("BEGIN", "starting a read snapshot");
    execute("SELECT count(*) FROM sqlite_master", "starting a read snapshot");
    snapshot_ = true;
    return true;
  }

  void end_snapshot() override {
    claim_.clear();
    snapshot_ = false;
    if (sqlite3_get_autocommit(db_.get()) == 0) execute("COMMIT", "ending a read snapshot");
  }

  // A claim's balances and ledger rows in two statements
  // (sqlite/sqlite_claim_reads.h). Only inside a snapshot: outside one, an
  // answer read ahead could be older than the call that takes it.
  bool prefetch(const ReadAhead& ahead) override {
    claim_.clear();
    if (!snapshot_ || sqlite3_get_autocommit(db_.get()) != 0) return true;
    if (!ledgers_alike_ && !ahead.statements.empty() && !ahead.ledgers.empty())
      ledgers_alike_ = sqlite::ledgers_read_alike(db_.get(), ahead.statements.front());
    claim_.read(db_.get(), ahead, ledgers_alike_.value_or(false));
    return true;
  }

  // BEGIN IMMEDIATE holds the file's one write lock: a second close, like
  // any writer, waits for it (up to the busy timeout).
  void begin_close() override { begin(); }

  // One compiled statement for every row: in the process, a statement
  // costs no round trip.
  std::vector<std::vector<Row>> run_each(CloseStep step, const std::vector<Row>& parameters) override {
    const Doing doing = "closing";
    Statement& stmt = kept(
        close_steps_[static_cast<std::size_t>(step)], [step] { return sql::close_step(kDialect, step).sql; },
        doing);
    std::vector<std::vector<Row>> answers;
    answers.reserve(parameters.size());
    for (const Row& row : parameters) {
      InUse use(stmt);
      bind_row(stmt, row);
      std::vector<Row>& rows = answers.emplace_back();
      int rc;
      while ((rc = stmt.step()) == SQLITE_ROW) rows.push_back(stmt.row());
      if (rc != SQLITE_DONE) fail(rc, stmt.error_message(), doing);
    }
    return answers;
  }

 protected:
  // ---- the primitives of the shared operations (shared/shared_connection.h)

  std::size_t run_kept(KeptStatement statement, Table table, const std::function<sql::Statement()>& build,
                       std::span<const Parameter> parameters, Doing doing, const EachRow& each) override {
    Statement& stmt = kept(
        kept_[kept_slot(statement, table)], [&] { return build().sql; }, doing);
    InUse use(stmt);
    bind_all(stmt, parameters);
    const Answer answer(stmt);
    int rc;
    while ((rc = stmt.step()) == SQLITE_ROW)
      if (!each(answer)) return changes();
    if (rc != SQLITE_DONE) fail(rc, stmt.error_message(), doing);
    return changes();
  }

  // Compiled afresh each time: a scan runs once per table per load. `each`
  // may read through this connection; a write from inside it can fail with
  // SQLITE_BUSY_SNAPSHOT, the scan's read being still open.
  void run_once(const sql::Statement& statement, std::span<const Parameter> parameters, Doing doing,
                const std::function<void(const AnswerRow&)>& each) override {
    Statement stmt;
    if (int rc = Statement::prepare(db_.get(), statement.sql, stmt); rc != SQLITE_OK)
      fail(rc, sqlite3_errmsg(db_.get()), doing);
    bind_all(stmt, parameters);
    const Answer answer(stmt);
    int rc;
    while ((rc = stmt.step()) == SQLITE_ROW) each(answer);
    if (rc != SQLITE_DONE) fail(rc, stmt.error_message(), doing);
  }

  void execute(const std::string& sql, Doing doing) override {
    if (int rc = sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, nullptr); rc != SQLITE_OK)
      fail(rc, sqlite3_errmsg(db_.get()), doing);
  }

  bool in_transaction() override { return sqlite3_get_autocommit(db_.get()) == 0; }
  void roll_back_quietly() override { sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr); }

  std::vector<StoredColumn> stored_columns(const TableSchema& schema) override {
    Statement stmt;
    const char* sql =
        "SELECT name, type FROM pragma_table_info(?1) "
        "WHERE EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'table' AND upper(name) = ?1)";
    if (int rc = Statement::prepare(db_.get(), sql, stmt); rc != SQLITE_OK)
      fail(rc, sqlite3_errmsg(db_.get()), "reading the schema");
    const std::string name(schema.name);
    stmt.bind_text(1, name);
    std::vector<StoredColumn> stored;
    int rc;
    while ((rc = stmt.step()) == SQLITE_ROW) {
      const Row row = stmt.row();
      const auto* column = std::get_if<std::string>(&row.at(0));
      const auto* type = std::get_if<std::string>(&row.at(1));
      stored.push_back({column ? *column : std::string(), type && has_text_affinity(*type)});
    }
    if (rc != SQLITE_DONE) fail(rc, stmt.error_message(), "reading the schema");
    return stored;
  }

  bool has_columns(Table table, std::initializer_list<std::string_view> names) override {
    const std::string_view name = schema_of(table).name;
    return std::all_of(names.begin(), names.end(),
                       [&](std::string_view column) { return has_column(name, column); });
  }

  [[noreturn]] void fail_with(std::string_view message, Doing doing) const override {
    fail(SQLITE_ERROR, message, doing);
  }

 private:
  // The row a statement stands on, as the shared operations read it.
  class Answer final : public AnswerRow {
   public:
    explicit Answer(const Statement& stmt) : stmt_(stmt) {}
    Row row() const override { return stmt_.row(); }
    std::string text(int column) const override {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), column));
      if (text == nullptr) return std::string();
      return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), column)));
    }
    bool blob(int column) const override { return sqlite3_column_type(stmt_.get(), column) == SQLITE_BLOB; }

   private:
    const Statement& stmt_;
  };

  // The rows the last INSERT, UPDATE or DELETE changed.
  std::size_t changes() const { return static_cast<std::size_t>(sqlite3_changes(db_.get())); }

  static void bind_all(Statement& stmt, std::span<const Parameter> parameters) {
    for (std::size_t i = 0; i < parameters.size(); ++i) {
      const int at = static_cast<int>(i) + 1;
      std::visit(
          [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>)
              stmt.bind_null(at);
            else if constexpr (std::is_same_v<T, std::int64_t>)
              stmt.bind_int64(at, v);
            else if constexpr (std::is_same_v<T, double>)
              stmt.bind_double(at, v);
            else
              stmt.bind_text(at, v);
          },
          parameters[i]);
    }
  }

  // The LIB rows with rowid in [first, last] that may not fit the record.
  void ledger_suspects_between(std::int64_t first, std::int64_t last, std::size_t max_reference_bytes,
                               double real_limit, const std::function<void(const Row&)>& each) {
    const Doing doing{"reading", "LIB"};
    Statement stmt;
    // The rows of one stretch of rowids, in rowid order, that the shared
    // check picks.
    const std::string text = sql::scan(kDialect, Table::LIB) + " WHERE rowid BETWEEN ?3 AND ?4 AND (" +
                             sql::ledger_suspect(kDialect) + ") ORDER BY rowid";
    if (int rc = Statement::prepare(db_.get(), text, stmt); rc != SQLITE_OK)
      fail(rc, sqlite3_errmsg(db_.get()), doing);
    sqlite3_bind_int64(stmt.get(), 1, static_cast<sqlite3_int64>(max_reference_bytes));
    sqlite3_bind_double(stmt.get(), 2, real_limit);
    sqlite3_bind_int64(stmt.get(), 3, first);
    sqlite3_bind_int64(stmt.get(), 4, last);
    int rc;
    while ((rc = stmt.step()) == SQLITE_ROW) each(stmt.row());
    if (rc != SQLITE_DONE) fail(rc, stmt.error_message(), doing);
  }

  // True when the index of ledger suspects holds the rows of these limits:
  // it is there as create_schema() makes it.
  bool indexed(std::size_t max_reference_bytes, double real_limit) {
    if (LedgerLimits{max_reference_bytes, real_limit} != kLedgerLimits) return false;
    const Doing doing = "reading the schema";
    Statement stmt;
    if (int rc = Statement::prepare(db_.get(), sqlite_sql::count_ledger_suspect_index(), stmt);
        rc != SQLITE_OK)
      fail(rc, sqlite3_errmsg(db_.get()), doing);
    const std::string definition = sqlite_sql::stored_ledger_suspect_index();
    stmt.bind_text(1, definition);
    if (int rc = stmt.step(); rc != SQLITE_ROW) fail(rc, stmt.error_message(), doing);
    return sqlite3_column_int64(stmt.get(), 0) > 0;
  }

  // The LIB rows the index of ledger suspects holds, in rowid order.
  void indexed_ledger_suspects(const std::function<void(const Row&)>& each) {
    const Doing doing{"reading", "LIB"};
    Statement stmt;
    if (int rc = Statement::prepare(db_.get(), sqlite_sql::indexed_ledger_suspects(), stmt); rc != SQLITE_OK)
      fail(rc, sqlite3_errmsg(db_.get()), doing);
    int rc;
    while ((rc = stmt.step()) == SQLITE_ROW) each(stmt.row());
    if (rc != SQLITE_DONE) fail(rc, stmt.error_message(), doing);
  }

  static std::size_t index_of(Table table) { return static_cast<std::size_t>(table); }

  // `slot`, compiled from `build()` when it is not yet.
  template <typename Build>
  Statement& kept(Statement& slot, Build build, Doing doing) {
    if (!slot) {
      if (int rc = Statement::prepare(db_.get(), build(), slot); rc != SQLITE_OK)
        fail(rc, sqlite3_errmsg(db_.get()), doing);
    }
    return slot;
  }

  static void bind_row(Statement& stmt, const Row& row) {
    for (std::size_t i = 0; i < row.size(); ++i) stmt.bind(static_cast<int>(i) + 1, row[i]);
  }

  void run_to_end(Statement& stmt, Doing doing) {
    int rc;
    while ((rc = stmt.step()) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) fail(rc, stmt.error_message(), doing);
  }

  // Whether `table` has `column` (any letter case).
  bool has_column(std::string_view table, std::string_view column) {
    Statement stmt;
    const char* sql = "SELECT 1 FROM pragma_table_info(?1) WHERE upper(name) = ?2";
    if (int rc = Statement::prepare(db_.get(), sql, stmt); rc != SQLITE_OK)
      fail(rc, sqlite3_errmsg(db_.get()), "reading the schema");
    stmt.bind_text(1, table);
    stmt.bind_text(2, column);
    const int rc = stmt.step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail(rc, stmt.error_message(), "reading the schema");
    return rc == SQLITE_ROW;
  }

  [[noreturn]] void fail(int rc, std::string_view message, Doing doing) const;

  std::string path_;
  Database db_;  // declared before the statements: closed after they are finalized
  std::string restore_journal_mode_;
  std::array<Statement, kKeptSlots> kept_;  // the shared operations' statements
  Statement begin_;
  Statement commit_;
  std::array<Statement, static_cast<std::size_t>(CloseStep::mark_undone) + 1> close_steps_;
  bool snapshot_ = false;              // between begin_snapshot() and end_snapshot()
  bool checkpoint_deferred_ = false;   // by write_batch(), until the connection closes
  std::optional<bool> ledgers_alike_;  // ledgers_read_alike(), once asked
  sqlite::ClaimReads claim_;           // what prefetch() read, until asked
};

// Failures that every later statement on the file would meet as well: the
// write lock not had within the busy timeout, a damaged or vanished file,
// a disk that is full or fails.
bool store_unavailable(int rc) {
  if (rc == SQLITE_BUSY_SNAPSHOT) return false;  // a stale read: this statement only
  switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
      return true;
    default:
      return false;
  }
}

// "PATH: DOING: SQLite's text", with a plain word for the two ways a busy
// store fails: waited out the timeout, or read a snapshot that went stale.
void SqliteConnection::fail(int rc, std::string_view message, Doing doing) const {
  std::string what = failure_message(path_, doing, message);
  if (rc == SQLITE_BUSY_SNAPSHOT)
    what += " (another connection wrote while this one still had rows of an earlier read open)";
  else if ((rc & 0xff) == SQLITE_BUSY)
    what += " (another connection held the store locked for more than " +
            std::to_string(kBusyTimeoutMs / 1000) + " s)";
  if (store_unavailable(rc)) throw StoreUnavailable(what);
  throw StoreError(what);
}

[[noreturn]] void fail_open(const std::string& path, std::string_view message) {
  throw StoreError(open_failure_message(path, message));
}

void run_pragma(sqlite3* db, const std::string& path, const char* pragma) {
  if (sqlite3_exec(db, pragma, nullptr, nullptr, nullptr) != SQLITE_OK) fail_open(path, sqlite3_errmsg(db));
}

// Whether `path` is a database in WAL mode that SQLite cannot open because
// it would have to make the -shm file beside it in a folder that cannot be
// written (a read-only filesystem, say). Bytes 18 and 19 of the header are
// the file format versions, 2 in WAL mode.
bool wal_needs_a_writable_folder(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  unsigned char header[20] = {};
  const bool read = std::fread(header, 1, sizeof header, file) == sizeof header;
  std::fclose(file);
  if (!read || header[18] != 2 || header[19] != 2) return false;
  std::error_code ignored;
  if (std::filesystem::exists(path + "-shm", ignored)) return false;
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (folder.empty()) folder = ".";
  return ::access(folder.c_str(), W_OK) != 0;
}

// `text` as one word for a POSIX shell.
std::string shell_word(const std::string& text) {
  const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '_' || c == '.' || c == '/' || c == '-' || c == '+' || c == ':';
  });
  if (plain) return text;
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

[[noreturn]] void fail_wal_on_unwritable_folder(const std::string& path) {
  fail_open(path, "the store is in WAL mode, which needs to make " + path +
                      "-shm beside it, and its folder cannot be written (a read-only filesystem?); "
                      "switch it back once, where it can be written: sqlite3 " +
                      shell_word(path) + " 'PRAGMA journal_mode=DELETE'");
}

// The one text a statement answers (PRAGMA journal_mode, page_count).
std::string single_answer(sqlite3* db, const std::string& path, const char* sql) {
  Statement stmt;
  int rc = SQLITE_OK, step = SQLITE_OK;
  // While another connection opens, switches or closes the file, SQLite
  // may answer BUSY at once, without its busy handler (it cannot tell that
  // waiting would help): opening waits the busy timeout itself.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  for (;;) {
    stmt = Statement();
    rc = Statement::prepare(db, sql, stmt);
    step = rc == SQLITE_OK ? stmt.step() : rc;
    if ((step & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (step == SQLITE_NOTADB) fail_open(path, "not a zarvo store (not a SQLite database)");
  // SQLite says "unable to open database file" (or, when the file itself
  // can be written, "attempt to write a readonly database").
  if (step != SQLITE_ROW && ((step & 0xff) == SQLITE_CANTOPEN || (step & 0xff) == SQLITE_READONLY) &&
      wal_needs_a_writable_folder(path))
    fail_wal_on_unwritable_folder(path);
  if (rc != SQLITE_OK) fail_open(path, sqlite3_errmsg(db));
  if (step != SQLITE_ROW) fail_open(path, stmt.error_message());
  const unsigned char* text = sqlite3_column_text(stmt.get(), 0);
  return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

// Switches a database file to WAL for the connection's lifetime; answers
// the mode to restore when it closes ("" when there is nothing to undo).
// An empty file is no database yet: switching would make it one, so it is
// left alone (reading it finds no schema; create_schema() makes one, in
// the file's default journal mode).
std::string use_wal_while_open(sqlite3* db, const std::string& path) {
  const std::string mode = single_answer(db, path, "PRAGMA journal_mode");
  if (mode == "wal" || mode == "memory") return {};
  if (single_answer(db, path, "PRAGMA page_count") == "0") return {};
  const std::string now = single_answer(db, path, "PRAGMA journal_mode=WAL");
  // A file that cannot be switched (its folder refuses the -wal file, say)
  // runs on in its own mode.
  return now == "wal" ? mode : std::string();
}

bool can_write(const std::string& path) { return ::access(path.c_str(), W_OK) == 0; }

std::string folder_of(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  return folder.empty() ? "." : folder;
}

// What a process that ended in the middle of writing the file (killed, or
// its machine gone) left beside it for the next connection to finish: a
// rollback journal to play back, or the WAL whose index it was changing.
// A read-only connection may not do either. "" when nothing is left.
std::string left_by_an_unfinished_writer(const std::string& path) {
  std::error_code ignored;
  if (std::filesystem::exists(path + "-journal", ignored)) return "its rollback journal " + path + "-journal";
  if (std::filesystem::exists(path + "-wal", ignored) || std::filesystem::exists(path + "-shm", ignored))
    return "its WAL files " + path + "-wal and -shm";
  return {};
}

// Has SQLite finish what `left` names on a connection of its own that may
// write but never creates the file: its first read plays the journal back
// or rebuilds the WAL index, and a file found in WAL mode is checkpointed
// and put back in the rollback journal zarvo leaves stores in. Not waiting
// for that switch: a writer that opened the file meanwhile keeps it in WAL,
// which loses nothing, and its index is then whole for the read-only
// connection that follows.
void finish_unfinished_writer(const std::string& path, const std::string& left) {
  if (!can_write(path) || !can_write(folder_of(path)))
    fail_open(path,
              "a process that was writing the store ended before it finished and left " + left +
                  ", which only a connection that may write the file and its folder can take back, and "
                  "here they cannot be written; switch it back once, where it can be written: sqlite3 " +
                  shell_word(path) + " 'PRAGMA journal_mode=DELETE'");
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  Database db(raw);
  if (rc != SQLITE_OK) fail_open(path, raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
  sqlite3_extended_result_codes(db.get(), 1);
  sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
  single_answer(db.get(), path, "SELECT count(*) FROM sqlite_master");
  if (single_answer(db.get(), path, "PRAGMA journal_mode") != "wal") return;
  sqlite3_busy_timeout(db.get(), 0);
  sqlite3_exec(db.get(), "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
}

// The first read of a read-only connection, which fails where a writer
// that ended unfinished left work behind that such a connection may not
// do; then that work is done on a connection of its own and the read
// tried once more on a fresh handle. Answers the handle to keep.
Database first_read_only_read(Database db, const std::string& path, int flags) {
  try {
    single_answer(db.get(), path, "SELECT count(*) FROM sqlite_master");
    return db;
  } catch (const StoreError&) {
    const std::string left = left_by_an_unfinished_writer(path);
    if (left.empty()) throw;
    db.reset();
    finish_unfinished_writer(path, left);
  }
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  Database again(raw);
  if (rc != SQLITE_OK) fail_open(path, raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
  sqlite3_extended_result_codes(again.get(), 1);
  sqlite3_busy_timeout(again.get(), kBusyTimeoutMs);
  single_answer(again.get(), path, "SELECT count(*) FROM sqlite_master");
  return again;
}

}  // namespace

std::unique_ptr<Connection> open_sqlite(std::string_view path, Access access) {
  std::string name(path);
  // "" would be a private temporary file that vanishes on close, and a NUL
  // would silently cut the name short.
  if (name.empty()) throw StoreError("no store path given");
  if (name.find('\0') != std::string::npos) throw StoreError("a store path holds a NUL character");

  configure_sqlite_once();
  sqlite3* raw = nullptr;
  const bool create = access == Access::create;
  const int flags = (access == Access::read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) |
                    SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  const int rc = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
  Database db(raw);  // closes the handle also when the open failed
  if (rc != SQLITE_OK) {
    const std::string message = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    std::error_code ignored;
    if (!create && (rc & 0xff) == SQLITE_CANTOPEN && !std::filesystem::exists(name, ignored))
      throw StoreError("no store at " + name + ": " + message);
    fail_open(name, message);
  }

  sqlite3_extended_result_codes(db.get(), 1);
  // Before the pragmas: switching a file to WAL waits for other connections.
  sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
  // The first statement on a file that is not a database fails here.
  std::string restore_journal_mode;
  if (access == Access::read_only) {
    db = first_read_only_read(std::move(db), name, flags);
  } else {
    // WAL lets readers run beside the one writer. NORMAL syncs at
    // checkpoints, not at every commit: a power cut may lose the last
    // commits but never corrupts the store.
    if (name != ":memory:") restore_journal_mode = use_wal_while_open(db.get(), name);
    run_pragma(db.get(), name, "PRAGMA synchronous=NORMAL");
  }
  return std::make_unique<SqliteConnection>(std::move(name), std::move(db), std::move(restore_journal_mode));
}

}  // namespace zarvo::store
