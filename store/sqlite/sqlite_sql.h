// The SQL of the SQLite store: its dialect, for the statements every
// backend shares (store/sql/statements.h), and the catalogue query that is
// its own. Parameters are ?1, ?2, ...
#pragma once

#include <string>

#include "sql/dialect.h"

namespace zarvo::store::sqlite_sql {

// Dates are 'YYYY-MM-DD' text, so they sort and compare as dates. A single
// INTEGER key stays an inline "INTEGER PRIMARY KEY" so that it is the
// rowid and a NULL ID numbers the row. The foreign key is declared so the
// schema documents it; SQLite does not enforce it unless a connection
// turns foreign_keys on. Bytes are counted on the value cast to a blob,
// whatever its storage class: a text's length() counts characters.
inline constexpr sql::Dialect kDialect{
    .marker = '?',
    .text_type = "TEXT",
    .real_type = "REAL",
    .integer_type = "INTEGER",
    .date_type = "TEXT",
    .numbered_key = "INTEGER PRIMARY KEY",
    .declares_references = true,
    .any_type_in_any_column = true,
    .insert_or_ignore = "INSERT OR IGNORE INTO ",
    .or_ignore_end = "",
    .add_column_guard = "",
    .bytes_open = "CAST(",
    .bytes_close = " AS BLOB)",
    .byte_length = "length",
    .prefix_open = "substr(",
    .prefix_count = ", 1, ",
    .in_shard = "zarvo_in_shard",
    .begin_writing = "BEGIN IMMEDIATE",
};

// One row, count(*), counting the schema's tables that exist.
std::string count_tables();

// The ledger check's suspect rows read from their index
// (sql::indexed_ledger_suspects()), in rowid order as the whole scan gives
// them. "+rowid" keeps the planner from taking the table's own order for
// that order, which would walk the whole table to save sorting a few rows.
std::string indexed_ledger_suspects();
// ?1 = the index's definition as SQLite keeps it
// (stored_ledger_suspect_index()) -> one row, count(*) of such indexes.
std::string count_ledger_suspect_index();
// sql::create_ledger_suspect_index() as sqlite_master keeps it: SQLite
// drops the IF NOT EXISTS and keeps the rest as written.
std::string stored_ledger_suspect_index();

// A claim's reads, each one statement over a key range, in an order an
// index gives without sorting.
//
// ?1, ?2 = the first and last loan, trailing blanks removed -> rows of
// (loan, concept) trailing blanks removed, then SALDO, for every SALDO row
// whose loan falls in that range, in the order of SALDO's trimmed-key
// index; of the rows of one (loan, concept) the first is the one the
// single lookup (sql::balance()) answers.
std::string claim_balances();
// ?1, ?2 = the first and last MSP.N_PRESTAMO -> for every MSP row in that
// range, in key order: N_PRESTAMO, MSP's rowid, whether EMPLEADO is a text
// (1 or 0), EMPLEADO, whether a LIB row follows (1 or 0), then every
// column of LIB (NULLs when none follows), one row per LIB row of the
// loan's employee and number, ordered by FECHA and then rowid, as the
// index of LIB on employee, loan and date gives them. LIB's operands come
// first, so that its columns' collation decides, as in a statement that
// compares them with literals.
std::string claim_ledgers();
// The name of LIB's index on employee, loan and date, and its definition
// as sqlite_master keeps it: SQLite drops the IF NOT EXISTS.
inline constexpr const char* kLedgerIndex = "LIB_EMPLEADO_N_PRESTAMO_FECHA";
std::string stored_ledger_index();
// ?1 = an index's name, ?2 = its definition -> one row, count(*) of such
// indexes.
std::string count_index();

}  // namespace zarvo::store::sqlite_sql
