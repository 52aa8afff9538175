// The SQL store behind the data and function libraries. One Connection per
// thread: a connection and the results it hands out are used by one thread
// at a time and are not safe to share. Backends: store/sqlite (a file) and
// store/postgres (a server); open() picks one from the --db text.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "store/schema.h"

namespace zarvo::store {

// A stored value: NULL, an integer, a real or a text (dates come as text
// 'YYYY-MM-DD' from every backend).
using Value = std::variant<std::monostate, std::int64_t, double, std::string>;
using Row = std::vector<Value>;  // one value per column, in schema order

// A store that cannot be opened, lacks its schema, or fails a statement
// that the caller cannot go on without. what() never holds a password.
class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A failure of the store itself rather than of one statement: held locked
// by another connection past the busy timeout, a corrupt or unreadable
// file, a server connection that is gone. Every later statement would fail
// the same way (or wait as long), so a run must end at the first one.
class StoreUnavailable : public StoreError {
 public:
  using StoreError::StoreError;
};

// The rows of one pass-through statement, read once, in order.
class Result {
 public:
  virtual ~Result() = default;
  // Blank when the statement ran; otherwise the runtime's text of the failure.
  virtual const std::string& error_text() const = 0;
  // The database driver's own text of the failure; blank when it ran.
  virtual const std::string& driver_error() const = 0;
  virtual std::size_t column_count() const = 0;
  virtual std::string_view column_name(std::size_t column) const = 0;
  // Advances to the next row; false at the end (and always after a failure).
  virtual bool next() = 0;
  // Values of the current row.
  virtual Value value(std::size_t column) const = 0;
};

// Rows going into one table as one transaction of their own (see
// Connection::bulk_load()). Destroyed before commit(), it rolls the
// transaction back, so nothing of the load is kept. Used by one thread.
class BulkLoad {
 public:
  virtual ~BulkLoad() = default;
  // Appends a row (all columns, schema order). Throws StoreError.
  virtual void add(const Row& row) = 0;
  // Makes every row added visible at once. Throws StoreError, and then
  // nothing of the load is kept.
  virtual void commit() = 0;
};

class Connection {
 public:
  virtual ~Connection() = default;

  // "sqlite" or "postgres".
  virtual std::string_view backend() const = 0;
  // The --db text with any password masked, for messages.
  virtual std::string display_name() const = 0;

  // Creates every table and index of the schema (those missing).
  virtual void create_schema() = 0;
  // True when every table of the schema exists.
  virtual bool has_schema() = 0;
  // What the store lacks of the schema the run reads and writes, one text
  // each ("no table LIB", "table MSP has no column TIPO", "MSP.N_PRESTAMO
  // is not declared as a text"); empty when nothing is missing. Column
  // names compare without regard to letter case.
  virtual std::vector<std::string> schema_problems() = 0;

  // Runs `sql` as it stands and hands back its rows; never throws for a
  // failing statement (see Result::error_text()).
  virtual std::unique_ptr<Result> pass_through(std::string_view sql) = 0;

  // ---- function library: lookups compare keys with trailing blanks removed.
  virtual std::optional<std::string> setting(std::string_view name) = 0;  // VSV.VALOR
  // Inserts the setting unless one of that name exists.
  virtual void register_setting(std::string_view name, std::string_view value,
                                std::string_view description, std::string_view type) = 0;
  // Sets VALOR of the setting whose name, trailing blanks removed, is
  // `name`; false when there is no such setting.
  virtual bool change_setting(std::string_view name, std::string_view value) = 0;
  virtual std::optional<std::string> concept_setting(std::string_view concept_code,
                                                     std::string_view name) = 0;  // CPTVAR.VALOR
  virtual std::optional<double> balance(std::string_view loan,
                                        std::string_view concept_code) = 0;  // SALDO.SALDO

  // ---- data library
  // Writes `cuota` as the CUOTA of the MSP row whose N_PRESTAMO equals
  // `loan` exactly; its other columns are left as stored, since the run
  // changes only the installment and another program may have changed the
  // rest meanwhile. False when no row was written.
  virtual bool rewrite_loan(std::string_view loan, double cuota) = 0;
  // Appends one RRU row holding `texto`, after every earlier one, with
  // RUN_ID set to this connection's trace run (see set_trace_run()).
  virtual bool append_trace(std::string_view texto) = 0;
  // The RUNS.ID that append_trace() writes from now on; none writes NULL.
  virtual void set_trace_run(std::optional<std::int64_t> run_id) = 0;

  // ---- run journal
  // Writes a RUNS row (all columns, schema order) and returns its ID. An ID
  // of NULL appends a new row numbered after every earlier one; any other
  // ID rewrites that row. Throws StoreError, also when no row has the ID.
  virtual std::int64_t write_run(const Row& row) = 0;

  // ---- loading
  // The row of a keyed table (TNM, CPR, CMP, MSP) whose first key column,
  // trailing blanks removed, equals `key` trailing blanks removed.
  virtual std::optional<Row> find(Table table, std::string_view key) = 0;
  // Up to `limit` rows of a keyed table whose key sorts after `after` (byte
  // order), in key order; none starts at the first row (a row keyed ""
  // included). Only keys that are texts within the key column's limit are
  // paged (see scan_unpageable_keys()), so paging on from the last key of
  // each page visits every such row once and ends.
  virtual std::vector<Row> rows_after(Table table, std::optional<std::string_view> after,
                                      std::size_t limit) = 0;
  // Every row of `table`, in no particular order.
  virtual void scan(Table table, const std::function<void(const Row&)>& each) = 0;
  // The rows of a keyed table that rows_after() passes over because their
  // key is no text (a BLOB, a number, NULL) or is longer than the key
  // column's limit, so that the caller can report them: each key shown for
  // a message (a text cut at the limit, a BLOB as x'..', NULL) with why it
  // cannot be paged. In no particular order.
  virtual void scan_unpageable_keys(
      Table table, const std::function<void(const std::string& key, const std::string& why)>& each) = 0;
  // The LIB rows that may not fit the LIB record: a REFERENCIA longer than
  // `max_reference_bytes`, or a VALOR or ABONADO that is not a number or
  // not below `real_limit` in magnitude. Every such row is handed over; other
  // rows may be too (the caller checks each), so the plain scan is a correct
  // default that a backend replaces with a query that skips sound rows.
  virtual void scan_ledger_suspects(std::size_t max_reference_bytes, double real_limit,
                                    const std::function<void(const Row&)>& each) {
    (void)max_reference_bytes;
    (void)real_limit;
    scan(Table::LIB, each);
  }
  // Piece `part` of `parts` of scan_ledger_suspects(), so that the pieces
  // can run at once on as many connections; together they hand over what
  // the whole scan does, each piece in the whole scan's order. A backend
  // that cannot split hands everything to piece 0.
  virtual void scan_ledger_suspects_part(std::size_t part, std::size_t parts,
                                         std::size_t max_reference_bytes, double real_limit,
                                         const std::function<void(const Row&)>& each) {
    (void)parts;
    if (part == 0) scan_ledger_suspects(max_reference_bytes, real_limit, each);
  }
  // The number of rows of `table`.
  virtual std::size_t count(Table table) = 0;
  // Appends a row (all columns, schema order; for RRU an ID of NULL numbers it).
  virtual void insert(Table table, const Row& row) = 0;
  // Groups writes: many inserts between begin() and commit() are one transaction.
  virtual void begin() = 0;
  virtual void commit() = 0;

  // Holds one read snapshot over the reads that follow, until
  // end_snapshot(): they all see the store as it was when this was called,
  // and none starts a transaction of its own. Nothing may be written on the
  // connection meanwhile (another connection writes). True when the
  // backend holds one; the default holds none (every read sees the latest
  // committed state), and then end_snapshot() does nothing. Throws
  // StoreError.
  virtual bool begin_snapshot() { return false; }
  virtual void end_snapshot() {}

  // What later reads will ask, to be read ahead (see prefetch()): the
  // balance of each (loan, concept) pair and the rows of each pass-through
  // statement, as the later calls will give them.
  struct ReadAhead {
    std::vector<std::pair<std::string, std::string>> balances;
    std::vector<std::string> statements;
  };
  // Inside a read snapshot, reads `ahead` in as few round trips as the
  // backend allows. A balance answers every later balance() of the same
  // keys (the snapshot fixes it); a statement's rows go, once, to the first
  // later pass_through() of exactly that text. Any other call runs as it
  // would. The next prefetch() or end_snapshot() drops the answers. Never throws: what could not be read ahead
  // is read when asked. False when this backend never reads ahead (so
  // there is no need to ask again); the default reads nothing ahead.
  virtual bool prefetch(const ReadAhead& ahead) {
    (void)ahead;
    return false;
  }

  // ---- bulk loading
  // Starts loading rows into `table` in a transaction of its own, which
  // first empties the table when `replace`. No transaction of the caller's
  // may be open. The default inserts row by row (InsertLoad); a
  // backend with a faster path replaces it. Throws StoreError.
  virtual std::unique_ptr<BulkLoad> bulk_load(Table table, bool replace);
};

// The bulk load by default: the connection's own begin(), insert() and
// commit(), so that it works on every backend; inside one transaction the
// kept insert statement is fast enough for SQLite. Inline, so that
// Connection keeps no key function and every user of the interface has
// its type information.
class InsertLoad final : public BulkLoad {
 public:
  InsertLoad(Connection& connection, Table table, bool replace)
      : connection_(connection), table_(table) {
    connection_.begin();
    open_ = true;
    if (!replace) return;
    const std::string name(schema_of(table).name);
    auto emptied = connection_.pass_through("DELETE FROM " + name);
    if (!emptied->error_text().empty()) {
      roll_back();
      throw StoreError(connection_.display_name() + ": emptying " + name + ": " +
                       emptied->error_text() + ": " + emptied->driver_error());
    }
  }
  ~InsertLoad() override {
    if (open_) roll_back();
  }
  InsertLoad(const InsertLoad&) = delete;
  InsertLoad& operator=(const InsertLoad&) = delete;

  void add(const Row& row) override { connection_.insert(table_, row); }

  void commit() override {
    try {
      connection_.commit();
      open_ = false;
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
    connection_.pass_through("ROLLBACK");
  }

  Connection& connection_;
  Table table_;
  bool open_ = false;
};

inline std::unique_ptr<BulkLoad> Connection::bulk_load(Table table, bool replace) {
  return std::make_unique<InsertLoad>(*this, table, replace);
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

// Opens `db`: a postgresql:// or postgres:// URL, or else a SQLite file
// path. A missing file is an error unless `access` is create. Throws
// StoreError with a message a user can act on.
std::unique_ptr<Connection> open(std::string_view db, Access access);
// open(db, create ? Access::create : Access::read_write).
std::unique_ptr<Connection> open(std::string_view db, bool create = false);

// `db` with any password replaced by "***", for messages.
std::string mask_secret(std::string_view db);

}  // namespace zarvo::store
