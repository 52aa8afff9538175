/*
 * Compiles SQL text, feeds it parameters, steps it and turns its rows into store Values. Control
 * runs from prepare() through the bind functions to step(), then to column() or row() while a row
 * is current, and through reset() before the statement is used again. The bind functions return
 * nothing: they share one error slot, which step() and error_message() look at before they turn to
 * SQLite. result_code_name() stands apart and needs no statement.
 */
#include "sqlite/sqlite_statement.h"

#include <climits>
#include <new>
#include <type_traits>
#include <variant>

namespace zarvo::store::sqlite {
namespace {

// sqlite3_bind_text() binds NULL for a null pointer, and an empty
// string_view may have one; an empty text must stay an empty text.
const char* text_pointer(std::string_view text) { return text.data() ? text.data() : ""; }

// sqlite3_column_text()/_blob() answer a null pointer both for an empty
// value and when out of memory; only the second is a failure.
std::string copy_bytes(sqlite3_stmt* stmt, const void* bytes, int size) {
  if (bytes == nullptr) {
    if (sqlite3_errcode(sqlite3_db_handle(stmt)) == SQLITE_NOMEM) throw std::bad_alloc();
    return {};
  }
  // The size is passed along, so a NUL inside a text or blob does not cut the copy short.
  return std::string(static_cast<const char*>(bytes), static_cast<std::size_t>(size));
}

}  // namespace

int Statement::prepare(sqlite3* db, std::string_view sql, Statement& out, std::string_view* rest) {
  // Whatever `out` held is finalized first, so a failed compile leaves it empty and
  // SqliteConnection::kept() compiles that slot again on its next use.
  out = Statement();
  // SQLite takes the length as an int and reads a negative one as "up to the first NUL", so a
  // longer text must not reach the cast below.
  if (sql.size() > static_cast<std::size_t>(INT_MAX)) return SQLITE_TOOBIG;
  const char* text = text_pointer(sql);
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v2(db, text, static_cast<int>(sql.size()), &raw, &tail);
  out.stmt_.reset(raw);
  if (rc == SQLITE_OK && rest != nullptr) {
    // For "SELECT 1; SELECT 2" the tail points just past the semicolon, so used is 9 and rest
    // becomes " SELECT 2". It is a view into the caller's text, and a failed compile leaves it
    // untouched.
    const std::size_t used = tail ? static_cast<std::size_t>(tail - text) : sql.size();
    *rest = sql.substr(used < sql.size() ? used : sql.size());
  }
  return rc;
}

void Statement::keep_bind_error(int rc) {
  // The first failure wins; later binds, good or bad, do not replace it.
  if (rc == SQLITE_OK || bind_error_ != SQLITE_OK) return;
  bind_error_ = rc;
  // Copied now, because the next call on the connection may overwrite SQLite's message.
  bind_message_ = sqlite3_errmsg(sqlite3_db_handle(stmt_.get()));
}

// A string is bound as a view into `value` itself, so the Value has to outlive the run, not just
// this call.
void Statement::bind(int index, const Value& value) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>)
          bind_null(index);
        else if constexpr (std::is_same_v<T, std::int64_t>)
          bind_int64(index, v);
        else if constexpr (std::is_same_v<T, double>)
          bind_double(index, v);
        else
          bind_text(index, v);
      },
      value);
}

void Statement::bind_text(int index, std::string_view text) {
  keep_bind_error(
      sqlite3_bind_text64(stmt_.get(), index, text_pointer(text), text.size(), SQLITE_STATIC, SQLITE_UTF8));
}

void Statement::bind_int64(int index, std::int64_t value) {
  keep_bind_error(sqlite3_bind_int64(stmt_.get(), index, value));
}

void Statement::bind_double(int index, double value) {
  keep_bind_error(sqlite3_bind_double(stmt_.get(), index, value));
}

void Statement::bind_null(int index) { keep_bind_error(sqlite3_bind_null(stmt_.get(), index)); }

int Statement::step() {
  // The statement is not run at all after a failed bind: SQLite reads an unbound parameter as
  // NULL, so a write could otherwise store a NULL in place of the value.
  if (bind_error_ != SQLITE_OK) return bind_error_;
  return sqlite3_step(stmt_.get());
}

void Statement::reset() {
  // The result code repeats the last step's failure, already handled.
  sqlite3_reset(stmt_.get());
  // sqlite3_reset() keeps the bindings, so they are cleared separately; otherwise pointers into
  // the caller's text would outlive it.
  sqlite3_clear_bindings(stmt_.get());
  bind_error_ = SQLITE_OK;
  bind_message_.clear();
}

int Statement::column_count() const { return sqlite3_column_count(stmt_.get()); }

Value Statement::column(int index) const {
  sqlite3_stmt* stmt = stmt_.get();
  // The type is asked before any value is fetched, since fetching may convert the value and leave
  // its type undefined.
  switch (sqlite3_column_type(stmt, index)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(stmt, index));
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt, index);
    case SQLITE_TEXT: {
      // The pointer is fetched before the size: sqlite3_column_bytes() then counts the bytes of
      // this UTF-8 text.
      const unsigned char* text = sqlite3_column_text(stmt, index);
      return copy_bytes(stmt, text, sqlite3_column_bytes(stmt, index));
    }
    case SQLITE_BLOB: {
      const void* blob = sqlite3_column_blob(stmt, index);
      return copy_bytes(stmt, blob, sqlite3_column_bytes(stmt, index));
    }
    default:
      return std::monostate{};
  }
}

Row Statement::row() const {
  const int count = column_count();
  Row out;
  out.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) out.push_back(column(i));
  return out;
}

// Without a failed bind this is the connection's latest message, so read it before making another
// call on that connection.
std::string Statement::error_message() const {
  if (bind_error_ != SQLITE_OK) return bind_message_;
  return sqlite3_errmsg(sqlite3_db_handle(stmt_.get()));
}

std::string_view result_code_name(int code) {
  switch (code) {
    case SQLITE_OK:
      return "SQLITE_OK";
    case SQLITE_ERROR:
      return "SQLITE_ERROR";
    case SQLITE_INTERNAL:
      return "SQLITE_INTERNAL";
    case SQLITE_PERM:
      return "SQLITE_PERM";
    case SQLITE_ABORT:
      return "SQLITE_ABORT";
    case SQLITE_BUSY:
      return "SQLITE_BUSY";
    // Has its own case because the primary code's name would hide a stale snapshot behind a plain
    // SQLITE_BUSY.
    case SQLITE_BUSY_SNAPSHOT:
      return "SQLITE_BUSY_SNAPSHOT";
    case SQLITE_LOCKED:
      return "SQLITE_LOCKED";
    case SQLITE_NOMEM:
      return "SQLITE_NOMEM";
    case SQLITE_READONLY:
      return "SQLITE_READONLY";
    case SQLITE_INTERRUPT:
      return "SQLITE_INTERRUPT";
    case SQLITE_IOERR:
      return "SQLITE_IOERR";
    case SQLITE_CORRUPT:
      return "SQLITE_CORRUPT";
    case SQLITE_NOTFOUND:
      return "SQLITE_NOTFOUND";
    case SQLITE_FULL:
      return "SQLITE_FULL";
    case SQLITE_CANTOPEN:
      return "SQLITE_CANTOPEN";
    case SQLITE_PROTOCOL:
      return "SQLITE_PROTOCOL";
    case SQLITE_EMPTY:
      return "SQLITE_EMPTY";
    case SQLITE_SCHEMA:
      return "SQLITE_SCHEMA";
    case SQLITE_TOOBIG:
      return "SQLITE_TOOBIG";
    case SQLITE_CONSTRAINT:
      return "SQLITE_CONSTRAINT";
    case SQLITE_CONSTRAINT_CHECK:
      return "SQLITE_CONSTRAINT_CHECK";
    case SQLITE_CONSTRAINT_FOREIGNKEY:
      return "SQLITE_CONSTRAINT_FOREIGNKEY";
    case SQLITE_CONSTRAINT_NOTNULL:
      return "SQLITE_CONSTRAINT_NOTNULL";
    case SQLITE_CONSTRAINT_PRIMARYKEY:
      return "SQLITE_CONSTRAINT_PRIMARYKEY";
    case SQLITE_CONSTRAINT_UNIQUE:
      return "SQLITE_CONSTRAINT_UNIQUE";
    case SQLITE_MISMATCH:
      return "SQLITE_MISMATCH";
    case SQLITE_MISUSE:
      return "SQLITE_MISUSE";
    case SQLITE_NOLFS:
      return "SQLITE_NOLFS";
    case SQLITE_AUTH:
      return "SQLITE_AUTH";
    case SQLITE_FORMAT:
      return "SQLITE_FORMAT";
    case SQLITE_RANGE:
      return "SQLITE_RANGE";
    case SQLITE_NOTADB:
      return "SQLITE_NOTADB";
    case SQLITE_NOTICE:
      return "SQLITE_NOTICE";
    case SQLITE_WARNING:
      return "SQLITE_WARNING";
    case SQLITE_ROW:
      return "SQLITE_ROW";
    case SQLITE_DONE:
      return "SQLITE_DONE";
    default:
      break;
  }
  // The low byte of an extended code is its primary code: SQLITE_IOERR_READ is 266, and 266 & 0xff
  // is 10, SQLITE_IOERR. The call recurses at most once, since masking a primary code leaves it
  // unchanged.
  const int primary = code & 0xff;
  if (primary != code) return result_code_name(primary);
  return "SQLITE_UNKNOWN";
}

}  // namespace zarvo::store::sqlite
