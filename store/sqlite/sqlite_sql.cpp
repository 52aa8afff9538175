/*
 * Builds SQLite's own statement texts: counts over sqlite_master that check the schema, and range
 * reads for a claim. Nothing here runs; callers prepare each text and bind its numbered
 * parameters. Index checks compare whole CREATE texts, so stored_ledger_index() supplies ?2 of
 * count_index().
 */
#include "sqlite/sqlite_sql.h"

#include "sql/sql_text.h"
#include "sql/statements.h"
#include "store/schema.h"

namespace zarvo::store::sqlite_sql {

std::string count_tables() {
  // Table names are not case sensitive in SQLite; a store made by hand with
  // other letter case is still this schema.
  std::string sql = "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND upper(name) IN (";
  for (std::size_t i = 0; i < kTables.size(); ++i) {
    if (i > 0) sql += ", ";
    sql += '\'';
    sql += kTables[i].name;
    sql += '\'';
  }
  sql += ')';
  return sql;
}

// The unary plus keeps the wanted order from drawing the planner to a rowid walk of the table.
std::string indexed_ledger_suspects() { return sql::indexed_ledger_suspects(kDialect) + " ORDER BY +rowid"; }

std::string count_ledger_suspect_index() {
  return "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND sql = ?1";
}

namespace {

// SQLite stores `CREATE INDEX IF NOT EXISTS A ON B` as `CREATE INDEX A ON B`.
std::string as_stored(const std::string& created) {
  const std::string guard = "IF NOT EXISTS ";
  const std::size_t at = created.find(guard);
  return at == std::string::npos ? created : created.substr(0, at) + created.substr(at + guard.size());
}

}  // namespace

std::string stored_ledger_suspect_index() { return as_stored(sql::create_ledger_suspect_index(kDialect)); }

std::string stored_ledger_index() {
  for (const std::string& created : sql_text::schema_indexes())
    if (created.find(std::string(" ") + kLedgerIndex + " ") != std::string::npos) return as_stored(created);
  return {};
}

std::string count_index() {
  return "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = ?1 AND sql = ?2";
}

// Keys equal once trimmed are ordered by their raw text; read_balances() keeps the first.
std::string claim_balances() {
  return "SELECT rtrim(N_PRESTAMO), rtrim(CONCEPTO), SALDO FROM SALDO WHERE rtrim(N_PRESTAMO) BETWEEN ?1 AND "
         "?2 "
         "ORDER BY rtrim(N_PRESTAMO), rtrim(CONCEPTO), N_PRESTAMO, CONCEPTO";
}

// LIB.* must start at column 5, read_ledgers()'s kLibFrom. The LEFT JOIN keeps loans without
// ledger rows, column 4 then being 0.
std::string claim_ledgers() {
  return "SELECT MSP.N_PRESTAMO, MSP.rowid, typeof(MSP.EMPLEADO) = 'text', MSP.EMPLEADO, "
         "LIB.EMPLEADO IS NOT NULL, LIB.* FROM MSP LEFT JOIN LIB ON LIB.EMPLEADO = MSP.EMPLEADO AND "
         "LIB.N_PRESTAMO = MSP.N_PRESTAMO WHERE MSP.N_PRESTAMO BETWEEN ?1 AND ?2 "
         "ORDER BY MSP.N_PRESTAMO, LIB.FECHA, LIB.rowid";
}

}  // namespace zarvo::store::sqlite_sql
