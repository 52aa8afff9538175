#include "sql/sql_text.h"

namespace zarvo::store::sql_text {

std::string column_list(const TableSchema& schema, std::size_t first, std::size_t last,
                        std::string_view wrap_open, std::string_view wrap_close) {
  std::string out;
  for (std::size_t i = first; i < last; ++i) {
    if (i > first) out += ", ";
    out += wrap_open;
    out += schema.columns[i].name;
    out += wrap_close;
  }
  return out;
}

std::string parameters(char marker, std::size_t first, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ", ";
    out += marker + std::to_string(first + i);
  }
  return out;
}

bool has_text_key(const TableSchema& schema) {
  if (schema.key_columns == 0) return false;
  for (std::size_t i = 0; i < schema.key_columns; ++i)
    if (schema.columns[i].type != ColumnType::Text) return false;
  return true;
}

// The clipped key first, for the search, then the stored key: among rows
// whose keys differ only in trailing blanks the index is already in the
// order that picks the answer, so a lookup sorts nothing.
std::string create_trimmed_key_index(const TableSchema& schema) {
  std::string sql = "CREATE INDEX IF NOT EXISTS ";
  sql += trimmed_key_index_name(schema);
  sql += " ON ";
  sql += schema.name;
  sql += " (";
  sql += column_list(schema, 0, schema.key_columns, "rtrim(", ")");
  sql += ", ";
  sql += column_list(schema, 0, schema.key_columns);
  sql += ')';
  return sql;
}

std::string trimmed_key_index_name(const TableSchema& schema) {
  return std::string(schema.name) + "_RTRIM_KEY";
}

std::string trimmed_key_match(const TableSchema& schema, std::size_t key_count, char marker) {
  std::string out;
  for (std::size_t i = 0; i < key_count; ++i) {
    if (i > 0) out += " AND ";
    out += "rtrim(";
    out += schema.columns[i].name;
    out += ") = ";
    out += marker + std::to_string(i + 1);
  }
  return out;
}

std::string trimmed_lookup(const TableSchema& schema, std::string_view selected, std::size_t key_count,
                           char marker, std::size_t most_rows) {
  std::string sql = "SELECT ";
  sql += selected;
  sql += " FROM ";
  sql += schema.name;
  sql += " WHERE ";
  sql += trimmed_key_match(schema, key_count, marker);
  // Named with the table: PostgreSQL would take a bare name for the
  // select list's cut column of that name, which no index gives in order.
  sql += " ORDER BY ";
  sql += column_list(schema, 0, key_count, std::string(schema.name) + ".");
  sql += " LIMIT ";
  sql += std::to_string(most_rows);
  return sql;
}

std::vector<std::string> schema_indexes() {
  std::vector<std::string> out{
      "CREATE INDEX IF NOT EXISTS LIB_EMPLEADO_N_PRESTAMO_FECHA ON LIB (EMPLEADO, N_PRESTAMO, FECHA)"};
  for (const TableSchema& schema : kTables) {
    if (!has_text_key(schema)) continue;
    out.push_back(create_trimmed_key_index(schema));
    // An earlier init made an index of the clipped key alone; the new one
    // serves every lookup it served.
    out.push_back("DROP INDEX IF EXISTS " + std::string(schema.name) + "_RTRIM");
  }
  return out;
}

std::string read_columns(const TableSchema& schema, CutColumn cut) {
  std::string out;
  for (std::size_t i = 0; i < schema.columns.size(); ++i) {
    if (i > 0) out += ", ";
    const Column& column = schema.columns[i];
    out += column.max_bytes == 0 ? std::string(column.name) : cut(column, column.max_bytes + 1);
  }
  return out;
}

std::string scan(const TableSchema& schema, std::string_view selected) {
  std::string sql = "SELECT ";
  sql += selected;
  sql += " FROM ";
  sql += schema.name;
  return sql;
}

// The key is named with its table in ORDER BY: there SQLite would take a
// bare name for a select-list alias first.
std::string rows_after(const TableSchema& schema, char marker, std::string_view selected,
                       std::string_view pageable) {
  const std::string key(schema.columns[0].name);
  const std::string after = marker + std::string("1");
  return scan(schema, selected) + " WHERE " + std::string(pageable) + " AND " + key + " >= " + after +
         " AND (" + key + " > " + after + " OR " + marker + "3 = 1) ORDER BY " + std::string(schema.name) +
         "." + key + " LIMIT " + marker + "2";
}

std::string rows_between(const TableSchema& schema, char marker, std::string_view selected,
                         std::string_view pageable) {
  const std::string key(schema.columns[0].name);
  return scan(schema, selected) + " WHERE " + std::string(pageable) + " AND " + key + " >= " + marker +
         "1 AND " + key + " <= " + marker + "2 ORDER BY " + std::string(schema.name) + "." + key;
}

std::string insert(const TableSchema& schema, char marker) {
  std::string sql = "INSERT INTO ";
  sql += schema.name;
  sql += " (";
  sql += all_columns(schema);
  sql += ") VALUES (";
  sql += parameters(marker, 1, schema.columns.size());
  sql += ')';
  return sql;
}

std::string insert_numbered(const TableSchema& schema, char marker) {
  const std::string key(schema.columns[0].name);
  return "INSERT INTO " + std::string(schema.name) + " (" + column_list(schema, 1, schema.columns.size()) +
         ") VALUES (" + parameters(marker, 1, schema.columns.size() - 1) + ") RETURNING " + key;
}

std::string rewrite_by_key(const TableSchema& schema, char marker, std::string_view also) {
  const std::string key(schema.columns[0].name);
  std::string sql = "UPDATE " + std::string(schema.name) + " SET ";
  for (std::size_t i = 1; i < schema.columns.size(); ++i) {
    if (i > 1) sql += ", ";
    sql += schema.columns[i].name;
    sql += " = ";
    sql += marker + std::to_string(i + 1);
  }
  sql += " WHERE " + key + " = " + marker + "1";
  if (!also.empty()) sql += " AND " + std::string(also);
  return sql + " RETURNING " + key;
}

}  // namespace zarvo::store::sql_text
