#include "sqlite/sqlite_sql.h"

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

std::string indexed_ledger_suspects() { return sql::indexed_ledger_suspects(kDialect) + " ORDER BY +rowid"; }

std::string count_ledger_suspect_index() {
  return "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND sql = ?1";
}

std::string stored_ledger_suspect_index() {
  const std::string created = sql::create_ledger_suspect_index(kDialect);
  const std::string guard = "IF NOT EXISTS ";
  const std::size_t at = created.find(guard);
  return at == std::string::npos ? created : created.substr(0, at) + created.substr(at + guard.size());
}

}  // namespace zarvo::store::sqlite_sql
