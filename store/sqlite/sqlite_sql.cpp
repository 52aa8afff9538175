#include "sqlite/sqlite_sql.h"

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

}  // namespace zarvo::store::sqlite_sql
