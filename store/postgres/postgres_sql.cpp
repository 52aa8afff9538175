#include "postgres/postgres_sql.h"

namespace zarvo::store::postgres_sql {

std::string folded(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

TypeOid type_oid(ColumnType type) {
  switch (type) {
    case ColumnType::Real:
      return kFloat8;
    case ColumnType::Integer:
      return kInt8;
    case ColumnType::Date:
      return kDate;
    case ColumnType::Text:
      return kText;
  }
  return kText;
}

Statement typed(const sql::Statement& statement) {
  Statement out{statement.sql, {}};
  out.parameter_types.reserve(statement.parameters.size());
  for (ColumnType type : statement.parameters) out.parameter_types.push_back(type_oid(type));
  return out;
}

// Tables only (not views), in the schema that unqualified names resolve to
// first, which is where create_schema() makes them.
std::string count_tables() {
  std::string sql =
      "SELECT count(*) FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = "
      "c.relnamespace WHERE n.nspname = current_schema() AND c.relkind IN ('r', 'p') AND "
      "c.relname IN (";
  for (std::size_t i = 0; i < kTables.size(); ++i) {
    if (i > 0) sql += ", ";
    sql += '\'';
    sql += folded(kTables[i].name);
    sql += '\'';
  }
  sql += ')';
  return sql;
}

Statement schema_columns() {
  return {
      "SELECT a.attname, a.atttypid IN ('text'::regtype, 'varchar'::regtype, 'bpchar'::regtype) "
      "FROM pg_catalog.pg_attribute a JOIN pg_catalog.pg_class c ON c.oid = a.attrelid "
      "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
      "WHERE n.nspname = current_schema() AND c.relkind IN ('r', 'p') AND c.relname = $1 "
      "AND a.attnum > 0 AND NOT a.attisdropped",
      {kText}};
}

// The sequence's next number is last_value, or last_value + 1 once it has
// handed one out; it is moved only forward.
Statement insert_trace_with_id() {
  return {
      "WITH added AS (INSERT INTO RRU (ID, TEXTO, RUN_ID) VALUES ($1, $2, $3) RETURNING ID) "
      "SELECT setval('rru_id_seq', added.ID) FROM added "
      "WHERE added.ID >= (SELECT CASE WHEN is_called THEN last_value + 1 ELSE last_value END "
      "FROM rru_id_seq)",
      {kInt8, kText, kInt8}};
}

// The ELSE holds the count, so the server cannot fold the failing cast at
// planning time: it is made only for a count other than 1.
Statement changing_one_row(const Statement& write) {
  return {"WITH changed AS (" + write.sql + " RETURNING 1) SELECT CASE count(*) WHEN 1 THEN 1 ELSE ('" +
              std::string(kNotOneRow) + "' || count(*))::integer END FROM changed",
          write.parameter_types};
}

// Keyed by the store's own CLOSES table, so that the stores of other
// schemas of the database close at the same time.
std::string close_lock() { return "SELECT pg_advisory_xact_lock('closes'::regclass::oid::bigint)"; }

}  // namespace zarvo::store::postgres_sql
