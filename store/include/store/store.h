// The SQL store behind the data and function libraries, split by role:
// LoanData (store/loan_data.h) is what a loan reads and writes, RunData
// (store/run_data.h) what the engine loads and scans, Admin
// (store/admin.h) the schema and its keeping. A Connection is all three.
// One Connection per thread: a connection and the results it hands out
// are used by one thread at a time and are not safe to share. Backends:
// store/sqlite (a file) and store/postgres (a server); open() picks one
// from the --db text.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "store/admin.h"
#include "store/loan_data.h"
#include "store/result.h"
#include "store/run_data.h"
#include "store/run_writes.h"
#include "store/schema.h"
#include "store/value.h"

namespace zarvo::store {

// A whole store, as a backend implements it: every role at once. Callers
// take the one role they use (LoanData, RunData, Admin), so that what a
// caller may do is what its type says and a stand-in for tests is small.
class Connection : public LoanData, public RunData, public Admin {
 public:
  // Named by more than one role; one answer serves them all.
  std::string display_name() const override = 0;
  void register_setting(std::string_view name, std::string_view value, std::string_view description,
                        std::string_view type) override = 0;

  // ROLLBACK as a pass-through statement: where no transaction is open it
  // fails harmlessly, and its failure is not thrown.
  void rollback() override { pass_through("ROLLBACK"); }

  // Row by row by default (InsertLoad).
  std::unique_ptr<BulkLoad> bulk_load(Table table, bool replace) override;
  // One write after another between begin() and commit() by default.
  void write_batch(const std::vector<RunWrite>& writes) override;

 protected:
  // Makes one write of a batch inside the open transaction. Throws
  // StoreError when it fails or changed no row.
  void make_write(const RunWrite& write);
};

// The bulk load by default: the connection's own begin(), insert() and
// commit(), so that it works on every backend; inside one transaction the
// kept insert statement is fast enough for SQLite. Inline, so that
// Connection keeps no key function and every user of the interface has
// its type information.
class InsertLoad final : public BulkLoad {
 public:
  InsertLoad(Connection& connection, Table table, bool replace) : connection_(connection), table_(table) {
    connection_.begin();
    open_ = true;
    const std::string name(schema_of(table).name);
    if (replace) {
      auto emptied = connection_.pass_through("DELETE FROM " + name);
      if (!emptied->error_text().empty()) {
        roll_back();
        throw StoreError(connection_.display_name() + ": emptying " + name + ": " + emptied->error_text() +
                         ": " + emptied->driver_error());
      }
    }
    try {
      before_ = connection_.count(table);
    } catch (...) {
      roll_back();
      throw;
    }
  }
  ~InsertLoad() override {
    if (open_) roll_back();
  }
  InsertLoad(const InsertLoad&) = delete;
  InsertLoad& operator=(const InsertLoad&) = delete;

  void add(const Row& row) override {
    connection_.insert(table_, row);
    ++rows_;
  }

  // An insert can succeed and store nothing (a trigger of the store's own
  // that ignores the row): the table, counted inside the transaction that
  // holds the write lock, must have grown by every row.
  std::size_t commit() override {
    try {
      const std::size_t now = connection_.count(table_);
      const std::size_t held = now >= before_ ? now - before_ : 0;
      if (held != rows_)
        throw StoreError(connection_.display_name() + ": loading " + std::string(schema_of(table_).name) +
                         ": the store holds " + std::to_string(held) + " rows of the " +
                         std::to_string(rows_) + " inserted");
      connection_.commit();
      open_ = false;
      return rows_;
    } catch (...) {
      roll_back();
      throw;
    }
  }

 private:
  // A failed COMMIT may leave the transaction open; ROLLBACK ends it, and
  // where there is none it fails harmlessly.
  void roll_back() {
    open_ = false;
    connection_.rollback();
  }

  Connection& connection_;
  Table table_;
  std::size_t rows_ = 0;    // rows inserted
  std::size_t before_ = 0;  // rows of the table before the first
  bool open_ = false;
};

inline std::unique_ptr<BulkLoad> Connection::bulk_load(Table table, bool replace) {
  return std::make_unique<InsertLoad>(*this, table, replace);
}

inline void Connection::make_write(const RunWrite& write) {
  if (const auto* rewrite = std::get_if<RewriteLoan>(&write)) {
    if (!rewrite_loan(rewrite->loan, rewrite->cuota))
      throw StoreError(loan_row_gone_message(display_name(), rewrite->loan));
  } else if (const auto* trace = std::get_if<AppendTrace>(&write)) {
    if (!append_trace(trace->texto)) throw StoreError(trace_not_added_message(display_name()));
  } else if (const auto* setting = std::get_if<RegisterSetting>(&write)) {
    register_setting(setting->name, setting->value, setting->description, setting->type);
  }
}

// A failed write or COMMIT may leave the transaction open; ROLLBACK ends
// it, and where there is none it fails harmlessly.
inline void Connection::write_batch(const std::vector<RunWrite>& writes) {
  if (writes.empty()) return;
  try {
    begin();
  } catch (const StoreError& e) {
    throw WriteBatchError(e.what(), std::nullopt);
  }
  std::size_t made = 0;
  try {
    for (; made < writes.size(); ++made) make_write(writes[made]);
    commit();
  } catch (const StoreError& e) {
    rollback();
    throw WriteBatchError(e.what(), made < writes.size() ? std::optional(made) : std::nullopt);
  } catch (...) {
    rollback();
    throw;
  }
}

// How open() may use a store.
enum class Access {
  // An existing store, to read and write. A SQLite file in another journal
  // mode is switched to WAL (so that readers run beside the writer) while
  // the connection that switched it is open, and switched back when that
  // connection closes, if no other connection holds the file then. An
  // empty SQLite file is left as it is, no database: no schema is found.
  // A process killed before it closes leaves the file in WAL with its -wal
  // and -shm files beside it: nothing committed is lost (the next
  // connection reads the log), but the file stays in WAL until switched
  // back by hand (PRAGMA journal_mode=DELETE, with no one else using it).
  read_write,
  // As read_write, and a missing SQLite file is made.
  create,
  // Reading only: nothing is written, the journal mode is left alone; a
  // PostgreSQL session refuses writes.
  read_only,
};

// Opens `db`: a server URL (is_server_url()), or else a SQLite file
// path. A missing file is an error unless `access` is create. A SQLite
// "file:" URI and ":memory:" are refused: a URI's parameters can turn off
// the locking, syncing or saving the store relies on, and an in-memory
// database keeps nothing. Throws StoreError with a message a user can act
// on.
std::unique_ptr<Connection> open(std::string_view db, Access access);
// open(db, create ? Access::create : Access::read_write).
std::unique_ptr<Connection> open(std::string_view db, bool create = false);

// A private, empty SQLite database in memory, gone when the connection
// closes: a scratch store for the engine's own use. Throws StoreError.
std::unique_ptr<Connection> open_in_memory();

// Whether `db` names a PostgreSQL server: a postgresql:// or postgres://
// URL, its scheme in any letter case, blanks before it passed over (open()
// hands libpq the URL from its scheme on, the scheme in lower case).
bool is_server_url(std::string_view db);

// `db` with every secret libpq would read from it (the password of the
// user part, password=, sslpassword=, ...) replaced by "***", for messages.
std::string mask_secret(std::string_view db);

}  // namespace zarvo::store
