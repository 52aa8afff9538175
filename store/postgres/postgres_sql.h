// The SQL of the PostgreSQL store: its dialect, for the statements every
// backend shares (store/sql/statements.h), the parameter types the server
// is told, and the statements that are its own (the catalogue, the trace
// sequence). Parameters are $1, $2, ..., each with its type.
//
// Names are written unquoted, so the server folds them to lower case: the
// tables are "tnm", "lib", ..., and a hand-written statement such as the
// module's "Select * from LIB WHERE LIB.EMPLEADO = ..." finds them.
//
// Every text column is COLLATE "C": comparisons and ORDER BY go by bytes,
// as on SQLite, whatever the database's locale.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sql/dialect.h"
#include "sql/statements.h"
#include "store/schema.h"

namespace zarvo::store::postgres_sql {

// BIGINT rather than INTEGER for longs: a value beyond 32 bits is then kept
// as it was written, and the loader reports it against its field instead of
// the write failing far from the loan it belongs to. A single integer key
// (RRU.ID) is a BIGSERIAL: a row written without an ID takes the next
// number of the sequence "<table>_<column>_seq". MSP.TIPO -> CMP.CODIGO is
// not declared: PostgreSQL would enforce it. Texts are counted in bytes as
// text; left() counts characters.
inline constexpr sql::Dialect kDialect{
    .marker = '$',
    .text_type = "TEXT COLLATE \"C\"",
    .real_type = "DOUBLE PRECISION",
    .integer_type = "BIGINT",
    .date_type = "DATE",
    .numbered_key = "BIGSERIAL PRIMARY KEY",
    .declares_references = false,
    .any_type_in_any_column = false,
    .insert_or_ignore = "INSERT INTO ",
    .or_ignore_end = " ON CONFLICT DO NOTHING",
    .add_column_guard = "IF NOT EXISTS ",
    .bytes_open = "",
    .bytes_close = "::text",
    .byte_length = "octet_length",
    .prefix_open = "left(",
    .prefix_count = ", ",
    .in_shard = "pg_temp.zarvo_in_shard",
    .begin_writing = "BEGIN",
};

// The type of a statement parameter, as the server knows it (pg_type OIDs).
using TypeOid = unsigned int;
inline constexpr TypeOid kBool = 16;
inline constexpr TypeOid kInt8 = 20;
inline constexpr TypeOid kInt2 = 21;
inline constexpr TypeOid kInt4 = 23;
inline constexpr TypeOid kText = 25;
inline constexpr TypeOid kFloat4 = 700;
inline constexpr TypeOid kFloat8 = 701;
inline constexpr TypeOid kDate = 1082;
inline constexpr TypeOid kNumeric = 1700;

// A statement and the types of its parameters, in order.
struct Statement {
  std::string sql;
  std::vector<TypeOid> parameter_types;
};

// The lower-case name the server gives an unquoted name.
std::string folded(std::string_view name);

// The parameter type of a column of `type`.
TypeOid type_oid(ColumnType type);

// A shared statement with its parameters' types as the server knows them.
Statement typed(const sql::Statement& statement);

// One row, count(*), counting the schema's tables in the current schema.
std::string count_tables();
// $1 = a table's folded name -> the name of each of its columns and
// whether it is a text ('t' or 'f'); no rows when there is no such table
// in the current schema.
Statement schema_columns();
// $1 = ID, $2 = TEXTO, $3 = RUN_ID; moves the ID sequence past ID, so that
// later appends still come after this row.
Statement insert_trace_with_id();

// The array type whose elements are of `element`.
TypeOid array_of(TypeOid element);

// `one`, a statement meant to run once for each row of parameters, as one
// statement over arrays of them: parameter n is taken from the n-th array
// ($n of `element`'s type array), the rows numbered from 1, and the number
// of the row comes first in every row answered, so that each answer can
// be told whose it is. A SELECT is joined to each row; an UPDATE (WHERE
// ... RETURNING ...) takes the rows FROM the arrays; an INSERT (VALUES
// (...)) selects them. None for another shape.
std::optional<Statement> over_arrays(const Statement& one);

// Makes, for this session alone, the function sql::Dialect::in_shard
// names: the rule of store/loan_shard.h in 32-bit halves, since the
// server's integers are signed and fail on overflow. A temporary function
// leaves the store's schema as it is; a read-only transaction cannot make
// one, so it is made before the snapshot.
std::string create_in_shard();

// Waits for, then holds until the transaction ends, the advisory lock that
// the closes and undos of this store take, so that they go one at a time.
std::string close_lock();

// Joins by index only, for the rest of the close's transaction. The
// planner, told a batch's arrays hold thousands of rows, would otherwise
// hash the whole table on every batch: a close would cost the table's size
// each batch instead of the batch's.
std::string close_joins();

// `write` (an INSERT or an UPDATE meant to change one row) made to fail on
// the server unless it changes exactly one row: a batch sent whole with its
// COMMIT must stop at such a write rather than commit the rest without it.
// Its failure is the cast of a text holding kNotOneRow to an integer
// (SQLSTATE 22P02); it answers 1 when the row was changed.
Statement changing_one_row(const Statement& write);
inline constexpr std::string_view kNotOneRow = "zarvo: rows changed: ";

}  // namespace zarvo::store::postgres_sql
