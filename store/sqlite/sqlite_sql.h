// The SQL text of the SQLite store, built from store/schema.h. Table and
// column names come from the schema's constants, never from callers; every
// value is a numbered parameter (?1, ?2, ...), so no caller text is ever
// spliced into a statement.
//
// Lookups that compare keys with trailing blanks removed are written as
// `rtrim(COL) = ?n` and the caller passes its key with trailing blanks
// removed; create_schema() makes an expression index on exactly those rtrim()
// expressions, so the lookups search an index instead of scanning.
#pragma once

#include <string>
#include <vector>

#include "store/schema.h"

namespace zarvo::store::sqlite_sql {

// CREATE TABLE / CREATE INDEX ... IF NOT EXISTS for the whole schema, in an
// order that can run top to bottom.
std::vector<std::string> create_schema();
// One row, count(*), counting the schema's tables that exist.
std::string count_tables();

// ?1 = name (trailing blanks removed) -> VALOR.
std::string setting();
// ?1..?4 = NOMBRE, VALOR, DESCRIPCION, TIPO; ?5 = NOMBRE without trailing
// blanks. Inserts nothing when a setting of that trimmed name exists.
std::string register_setting();
// ?1 = VALOR, ?2 = name (trailing blanks removed).
std::string change_setting();
// ?1 = concept, ?2 = name (both trimmed) -> VALOR.
std::string concept_setting();
// ?1 = loan, ?2 = concept (both trimmed) -> SALDO.
std::string balance();
// ?1 = N_PRESTAMO (exact), ?2 = CUOTA.
std::string rewrite_loan();
// ?1 = TEXTO, ?2 = RUN_ID; ID numbers the row.
std::string append_trace();
// ?1..?n-1 = the RUNS columns after ID; answers the new ID.
std::string insert_run();
// ?1 = ID, ?2..?n = the RUNS columns after it; answers the ID when written.
std::string rewrite_run();
// Brings a store made by an earlier zarvo up to the schema: RRU.RUN_ID
// (added only where missing: run after checking) and its index.
std::string add_trace_run_column();
// RUNS.SHARD, which an earlier init did not make.
std::string add_run_shard_column();
std::string trace_run_index();

// Every column, each text cut to one byte more than its limit (see
// Column::max_bytes); ?1 = the first key column's value, trimmed.
std::string find(Table table);
// As find(); only keys that are texts within their limit; ?1 = the key to
// start after (raw), ?2 = the row limit, ?3 = 1 to start at the first row.
std::string rows_after(Table table);
// All columns of every row.
std::string scan(Table table);
// Of each row whose key rows_after() passes over (not a text, or longer
// than its limit): the key's storage class, its first bytes (one more than
// the limit) and its length in bytes.
std::string unpageable_keys(Table table);
// ?1..?n = every column in schema order.
std::string insert(Table table);

}  // namespace zarvo::store::sqlite_sql
