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
  // Rewrites the MSP row whose N_PRESTAMO equals row[0] exactly with all
  // the columns of `row` (MSP schema order); false when no row was written.
  virtual bool rewrite_loan(const Row& row) = 0;
  // Appends one RRU row holding `texto`, after every earlier one.
  virtual bool append_trace(std::string_view texto) = 0;

  // ---- loading
  // The row of a keyed table (TNM, CPR, CMP, MSP) whose first key column,
  // trailing blanks removed, equals `key` trailing blanks removed.
  virtual std::optional<Row> find(Table table, std::string_view key) = 0;
  // Up to `limit` rows of a keyed table whose key sorts after `after` (byte
  // order), in key order; "" starts at the first.
  virtual std::vector<Row> rows_after(Table table, std::string_view after, std::size_t limit) = 0;
  // Every row of `table`, in no particular order.
  virtual void scan(Table table, const std::function<void(const Row&)>& each) = 0;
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
};

// Opens `db`: a postgresql:// or postgres:// URL, or else a SQLite file
// path. `create` makes a missing SQLite file; otherwise a missing file is an
// error. Throws StoreError with a message a user can act on.
std::unique_ptr<Connection> open(std::string_view db, bool create = false);

// `db` with any password replaced by "***", for messages.
std::string mask_secret(std::string_view db);

}  // namespace zarvo::store
