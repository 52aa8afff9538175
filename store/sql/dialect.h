// What differs between the SQL of the store's backends. Every statement the
// backends share is built once, in store/sql/statements.h, from the schema
// and one of these; a backend supplies its Dialect (sqlite/sqlite_sql.h,
// postgres/postgres_sql.h) and runs the texts.
#pragma once

#include <string>
#include <string_view>

#include "store/schema.h"

namespace zarvo::store::sql {

struct Dialect {
  // Parameters are this character and their number from 1: ?1, $1.
  char marker;
  // The declared type of each kind of column.
  std::string_view text_type;
  std::string_view real_type;
  std::string_view integer_type;
  std::string_view date_type;
  // The whole declaration of a single integer key the store numbers itself.
  std::string_view numbered_key;
  // The one foreign key (MSP.TIPO -> CMP.CODIGO) is declared where the
  // store does not enforce it; a store that would enforce it must still
  // keep a loan whose type is missing, so that the run reports it.
  bool declares_references;
  // A column may hold a value of any type (SQLite's storage classes); else
  // every value has its column's type, and only texts can be too long.
  bool any_type_in_any_column;
  // An INSERT that skips a row whose key exists: the text before the
  // table's name and the text after the rest of the statement.
  std::string_view insert_or_ignore;
  std::string_view or_ignore_end;
  // After ADD COLUMN: what skips a column that exists; empty when the
  // backend checks for the column before it adds it.
  std::string_view add_column_guard;
  // A value as the bytes it holds, around a column's name, and the
  // function that counts them.
  std::string_view bytes_open;
  std::string_view bytes_close;
  std::string_view byte_length;
  // The first n of those bytes: prefix_open, the bytes, prefix_count, n, ")".
  std::string_view prefix_open;
  std::string_view prefix_count;
  // The function of (key, shard, count of shards) that is true when the
  // key is in that shard by the rule of store/loan_shard.h; the backend
  // provides it on each connection that pages by shard. A condition, not
  // a shard number compared: a planner takes a condition of unknown
  // selectivity to keep a third of the rows, and so pages a shard down
  // the key's index, as it pages every key, where a compared number would
  // look rare enough to read the whole table and sort it for each page.
  std::string_view in_shard;
  // Begins a transaction that will write: one that takes the write lock at
  // once where the store has one lock for the whole file.
  std::string_view begin_writing;
};

// The declared type of a column of `type`.
std::string_view type_name(const Dialect& dialect, ColumnType type);

// Parameter `number` in the dialect's form: "?2", "$2".
std::string parameter(const Dialect& dialect, std::size_t number);

// `column`'s value as its bytes, their count, and their first `count`.
std::string as_bytes(const Dialect& dialect, std::string_view column);
std::string byte_length(const Dialect& dialect, std::string_view column);
std::string first_bytes(const Dialect& dialect, std::string_view column, std::size_t count);

}  // namespace zarvo::store::sql
