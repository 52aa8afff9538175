// The SQL text of the PostgreSQL store, built from store/schema.h. Table
// and column names come from the schema's constants, never from callers;
// every value is a numbered parameter ($1, $2, ...) whose type travels with
// the statement, so no caller text is ever spliced into a statement.
//
// Names are written unquoted, so the server folds them to lower case: the
// tables are "tnm", "lib", ..., and a hand-written statement such as the
// module's "Select * from LIB WHERE LIB.EMPLEADO = ..." finds them.
//
// Every text column is COLLATE "C": comparisons and ORDER BY go by bytes,
// as on SQLite, whatever the database's locale. Keys are looked up as
// `rtrim(COL) = $n` with the caller's key trimmed the same way; an
// expression index on exactly those rtrim() expressions serves them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "store/schema.h"

namespace zarvo::store::postgres_sql {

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

// CREATE TABLE / CREATE INDEX ... IF NOT EXISTS for the whole schema, in an
// order that can run top to bottom.
std::vector<std::string> create_schema();
// One row, count(*), counting the schema's tables in the current schema.
std::string count_tables();
// $1 = a table's folded name -> the name of each of its columns and
// whether it is a text ('t' or 'f'); no rows when there is no such table
// in the current schema.
Statement schema_columns();

// $1 = name (trimmed) -> VALOR.
Statement setting();
// $1..$4 = NOMBRE, VALOR, DESCRIPCION, TIPO; $5 = NOMBRE trimmed. Inserts
// nothing when a setting of that trimmed name exists.
Statement register_setting();
// $1 = VALOR, $2 = name (trailing blanks removed).
Statement change_setting();
// $1 = concept, $2 = name (both trimmed) -> VALOR.
Statement concept_setting();
// $1 = loan, $2 = concept (both trimmed) -> SALDO.
Statement balance();
// $1 = N_PRESTAMO (exact), $2 = CUOTA.
Statement rewrite_loan();
// $1 = TEXTO, $2 = RUN_ID; the ID sequence numbers the row.
Statement append_trace();
// $1 = ID, $2 = TEXTO, $3 = RUN_ID; moves the ID sequence past ID, so that
// later appends still come after this row.
Statement insert_trace_with_id();
// $1..$n-1 = the RUNS columns after ID; answers the new ID.
Statement insert_run();
// $1 = ID, $2..$n = the RUNS columns after it; answers the ID when written.
Statement rewrite_run();
// Brings a store made by an earlier zarvo up to the schema: RRU.RUN_ID
// where missing, and its index.
std::string add_trace_run_column();
// RUNS.SHARD, which an earlier init did not make.
std::string add_run_shard_column();
std::string trace_run_index();

// Every column, each text cut to one character more than its limit in
// bytes (see Column::max_bytes); $1 = the first key column's value, trimmed.
Statement find(Table table);
// As find(); only keys within their limit; $1 = the key to start after
// (raw), $2 = the row limit, $3 = 1 to start at the first row.
Statement rows_after(Table table);
// All columns of every row (the query of a scan's cursor), each text cut
// as find() cuts it.
std::string scan(Table table);
// Of each row whose key rows_after() passes over (NULL, or longer than its
// limit): 'null' or 'text', the key's first characters (one more than the
// limit in bytes) and its length in bytes.
Statement unpageable_keys(Table table);
// All columns of the LIB rows that may not fit the LIB record (a query for
// a scan's cursor): $1 = the most bytes REFERENCIA may hold, $2 = the
// magnitude VALOR and ABONADO must stay below. NaN counts as not below.
Statement ledger_suspects();
// One row, count(*).
Statement count(Table table);
// $1..$n = every column in schema order.
Statement insert(Table table);

}  // namespace zarvo::store::postgres_sql
