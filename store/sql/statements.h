// Every statement the store's backends share, built once from the schema
// (store/schema.h) and a backend's Dialect, so that the backends cannot
// drift apart. Table and column names come from the schema's constants,
// never from callers; every value is a numbered parameter, so no caller
// text is ever spliced into a statement.
//
// Lookups that compare keys with trailing blanks removed are written as
// `rtrim(COL) = ?n` and the caller passes its key trimmed the same way;
// create_schema() makes an expression index on exactly those rtrim()
// expressions, so the lookups search an index instead of scanning.
#pragma once

#include <string>
#include <vector>

#include "sql/dialect.h"
#include "store/run_data.h"
#include "store/schema.h"

namespace zarvo::store::sql {

// A statement and the kinds of its parameters, in order (a backend whose
// server types its parameters maps them to its own types).
struct Statement {
  std::string sql;
  std::vector<ColumnType> parameters;
};

// CREATE TABLE / CREATE INDEX ... IF NOT EXISTS for the whole schema, in an
// order that can run top to bottom.
std::vector<std::string> create_schema(const Dialect& dialect);
// Brings a store made by an earlier zarvo up to the schema: RRU.RUN_ID and
// the RUNS columns added since the journal began (where the dialect has no
// guard, added only where missing: run after checking), and RRU.RUN_ID's
// index.
std::string add_trace_run_column(const Dialect& dialect);
std::string add_run_shard_column(const Dialect& dialect);
inline constexpr std::string_view kAddedRunColumns[] = {"SHARD", "PERIOD_START", "PERIOD_END", "PERIOD_DAYS"};
// ALTER TABLE RUNS ADD COLUMN of `name`, one of kAddedRunColumns.
std::string add_run_column(const Dialect& dialect, std::string_view name);
std::string trace_run_index();

// 1 = name (trailing blanks removed) -> VALOR.
Statement setting(const Dialect& dialect);
// 1..4 = NOMBRE, VALOR, DESCRIPCION, TIPO; 5 = NOMBRE without trailing
// blanks. Inserts nothing when a setting of that trimmed name exists, nor
// when another connection registers the same name at once.
Statement register_setting(const Dialect& dialect);
// 1 = VALOR, 2 = name (trailing blanks removed).
Statement change_setting(const Dialect& dialect);
// 1 = concept, 2 = name (both trimmed) -> VALOR.
Statement concept_setting(const Dialect& dialect);
// 1 = loan, 2 = concept (both trimmed) -> SALDO.
Statement balance(const Dialect& dialect);
// As balance(), answering up to `most_rows` rows that match, in key order.
Statement balances_up_to(const Dialect& dialect, std::size_t most_rows);
// 1 = N_PRESTAMO (exact), 2 = CUOTA.
Statement rewrite_loan(const Dialect& dialect);
// 1 = TEXTO, 2 = RUN_ID; ID numbers the row.
Statement append_trace(const Dialect& dialect);
// 1..n-1 = the RUNS columns after ID; answers the new ID.
Statement insert_run(const Dialect& dialect);
// 1 = ID, 2..n = the RUNS columns after it; answers the ID when written,
// which is only while the row is still "started" with the same period,
// payroll type, start time, process id and host.
Statement rewrite_run(const Dialect& dialect);

// Every column, each text (any value, where a column may hold any type) cut
// to one byte more than its limit (see Column::max_bytes; a store counting
// characters keeps at most that many); 1 = the first key column's value,
// trimmed.
Statement find(const Dialect& dialect, Table table);
// As find(), answering up to `most_rows` rows that match, in key order.
Statement find_up_to(const Dialect& dialect, Table table, std::size_t most_rows);
// As find(); only keys that are texts within their limit; 1 = the key to
// start after (raw), 2 = the row limit, 3 = 1 to start at the first row.
Statement rows_after(const Dialect& dialect, Table table);
// The keys alone of what rows_after() gives, with its parameters.
Statement keys_after(const Dialect& dialect, Table table);
// rows_after() and keys_after() of the keys in shard 5 of 4 alone
// (store/loan_shard.h), told apart where the rows are read by the
// dialect's in_shard function.
Statement shard_rows_after(const Dialect& dialect, Table table);
Statement shard_keys_after(const Dialect& dialect, Table table);
// Keys that rows_after() pages near 1 (trimmed), for naming what an unknown
// key may have meant: up to 2 that equal it but for letter case (ASCII),
// and up to 2 on either side of it in key order; each once, in no order.
Statement keys_near(const Dialect& dialect, Table table);
// As rows_after(), the rows whose key sorts from 1 to 2 (raw, both
// included), however many.
Statement rows_between(const Dialect& dialect, Table table);
// Every column, as stored, of the LIB rows whose EMPLEADO and N_PRESTAMO
// are exactly 1 and 2: the rows the module's ledger statement selects for
// a loan.
Statement ledger_rows(const Dialect& dialect);
// All columns of every row, cut as find() cuts them.
std::string scan(const Dialect& dialect, Table table);
// Of each row whose key rows_after() passes over: the key's storage class
// as SQLite's typeof() names it ('null' or 'text' where every value has its
// column's type), its first bytes (one more than the limit) and its length
// in bytes.
Statement unpageable_keys(const Dialect& dialect, Table table);
// The keys rows_after() pages that equal another such key once trailing
// blanks are removed, each with that clipped key; one pass over the
// trimmed-key index, whatever the number of rows.
Statement twin_keys(const Dialect& dialect, Table table);
// The SALDO keys, clipped, that more than one row holds once trailing
// blanks are removed (loan, concept), of loans and concepts short enough
// for a loan that runs.
Statement twin_balances(const Dialect& dialect);
// The condition on a LIB row that may not fit the LIB record: 1 = the most
// bytes REFERENCIA may hold, 2 = the magnitude VALOR and ABONADO must stay
// below. NULL fits (it reads as 0); NaN counts as not below.
std::string ledger_suspect(const Dialect& dialect);
// All columns of the LIB rows ledger_suspect() picks; parameters as there.
Statement ledger_suspects(const Dialect& dialect);
// The partial index LIB_SUSPECT of the LIB rows ledger_suspect() picks at
// kLedgerLimits, its condition written with those limits as literals. It
// keeps a constant for a key, so that an entry stays small whatever its
// row holds: it serves to list its rows, in the table's order.
std::string create_ledger_suspect_index(const Dialect& dialect);
// As ledger_suspects() at kLedgerLimits, with no parameters: the condition
// is the index's, word for word, so that a planner reads only its rows.
std::string indexed_ledger_suspects(const Dialect& dialect);
// One row, count(*).
Statement count(const Dialect& dialect, Table table);
// 1..n = every column in schema order.
Statement insert(const Dialect& dialect, Table table);

}  // namespace zarvo::store::sql
