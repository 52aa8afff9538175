// A compiled SQLite statement (sqlite3_stmt) with the few operations the
// store needs: bind store::Values, step, read columns as store::Values.
//
// Values map to SQLite's storage classes one to one: monostate <-> NULL,
// int64 <-> INTEGER, double <-> REAL, string <-> TEXT (a BLOB reads as a
// string of its bytes). Reading follows what is stored, not the column's
// declared type, so a value that does not fit its field reaches the data
// library as it is and is reported there.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "store/store.h"

namespace zarvo::store::sqlite {

// Owns one sqlite3_stmt; finalizes it when destroyed. Moves, never copies.
// Used by the thread that owns its connection.
class Statement {
 public:
  Statement() = default;

  // Compiles the first statement of `sql` into `out`. Returns the SQLite
  // result code; on success `rest` (when given) receives the text after
  // that statement. Blank text or a comment compiles to an empty Statement.
  static int prepare(sqlite3* db, std::string_view sql, Statement& out, std::string_view* rest = nullptr);

  explicit operator bool() const { return stmt_ != nullptr; }
  sqlite3_stmt* get() const { return stmt_.get(); }

  // Parameters count from 1. A text is bound without a copy: it must stay
  // alive until reset(), which unbinds everything. A failed bind is kept
  // and returned by the next step(), so callers check one result code.
  void bind(int index, const Value& value);
  void bind_text(int index, std::string_view text);
  void bind_int64(int index, std::int64_t value);
  void bind_double(int index, double value);
  void bind_null(int index);

  // SQLITE_ROW, SQLITE_DONE, or the (extended) error code.
  int step();
  // Ready to run again: rewound, every parameter unbound, a failed bind
  // forgotten. Ends the statement's read of the database.
  void reset();

  int column_count() const;
  // The column of the current row; call only after step() gave SQLITE_ROW.
  Value column(int index) const;
  // Every column of the current row.
  Row row() const;

  // The text of the last failure: a failed bind's, else the connection's.
  std::string error_message() const;

 private:
  struct Finalize {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
  };

  void keep_bind_error(int rc);

  std::unique_ptr<sqlite3_stmt, Finalize> stmt_;
  int bind_error_ = SQLITE_OK;
  std::string bind_message_;
};

// The name of a SQLite result code ("SQLITE_CONSTRAINT_PRIMARYKEY"); the
// primary code's name for an extended code it does not know.
std::string_view result_code_name(int code);

}  // namespace zarvo::store::sqlite
