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

// A claim's ledger rows in one statement: $1 the employees, $2 the loans
// (text arrays, the n-th employee with the n-th loan), and for each pair,
// numbered from 1 and in that order, the number first and then the rows
// the loan's ledger statement reads ("Select * from LIB WHERE
// LIB.EMPLEADO = '...' AND LIB.N_PRESTAMO = '...' ORDER BY LIB.FECHA"):
// that same query, run for each pair in a lateral join, so that its rows
// come as the per-loan statement gives them. Equal FECHA come in the LIB
// index's order, as they do from the per-loan statement once it is
// planned as that index scan (any LIB of more than a few pages); see
// claim_read_plans().
Statement claim_ledger_rows();
// A claim's balances in one statement: the balance lookup over arrays of
// its keys (over_arrays()), the number of the key first in each row.
Statement claim_balances();
// One row, true when the pairs of claim_ledger_rows() compare as the
// per-loan statement's literals do: the LIB its name finds has EMPLEADO
// and N_PRESTAMO of type text or varchar. A quoted literal takes the
// column's own type; a text array compares as text, which means the same
// for those two types only (not for char(n), whose trailing blanks do not
// count, nor for a type of an extension).
std::string claim_ledger_columns_are_texts();
// For the rest of the transaction (or the savepoint it runs in): the
// claim's reads are planned as index scans, so that equal FECHA come in
// the LIB index's order whatever the size of the store.
std::string claim_read_plans();

// `write` (an INSERT or an UPDATE meant to change one row) made to fail on
// the server unless it changes exactly one row: a batch sent whole with its
// COMMIT must stop at such a write rather than commit the rest without it.
// Its failure is the cast of a text holding kNotOneRow to an integer
// (SQLSTATE 22P02); it answers 1 when the row was changed.
Statement changing_one_row(const Statement& write);
inline constexpr std::string_view kNotOneRow = "zarvo: rows changed: ";

// The rewrite of a loan's installment (sql::rewrite_loan()) over arrays of
// them, $1 the loans and $2 the installments: one statement for a batch,
// made to fail on the server as changing_one_row() does unless every loan
// of the arrays changed exactly one row (a loan missing, or given twice,
// fails it). It changes no row while MSP has a trigger
// of its own.
Statement rewriting_each_row_once();
// One statement: for the rest of the transaction, joins by index only, as
// close_joins(), so that a batch's arrays are joined to MSP by its key
// however many rows the planner is told they hold.
std::string batch_join_plans();

}  // namespace zarvo::store::postgres_sql
