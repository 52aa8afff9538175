#include "store/sqlite/sqlite_sql.h"

#include <string_view>

namespace zarvo::store::sqlite_sql {
namespace {

// The one foreign key of the schema. Declared so the schema documents it;
// SQLite does not enforce it unless a connection turns foreign_keys on.
struct Reference {
  Table table;
  std::string_view column;
  std::string_view target;  // "TABLE(COLUMN)"
};
constexpr Reference kReferences[] = {{Table::MSP, "TIPO", "CMP(CODIGO)"}};

// Dates are 'YYYY-MM-DD' text, so they sort and compare as dates.
std::string_view type_name(ColumnType type) {
  switch (type) {
    case ColumnType::Real: return "REAL";
    case ColumnType::Integer: return "INTEGER";
    case ColumnType::Text:
    case ColumnType::Date: return "TEXT";
  }
  return "TEXT";
}

std::string_view reference_of(Table table, std::string_view column) {
  for (const auto& ref : kReferences)
    if (ref.table == table && ref.column == column) return ref.target;
  return {};
}

// "A, B, C" over the columns [first, last).
std::string column_list(const TableSchema& schema, std::size_t first, std::size_t last,
                        std::string_view wrap_open = "", std::string_view wrap_close = "") {
  std::string out;
  for (std::size_t i = first; i < last; ++i) {
    if (i > first) out += ", ";
    out += wrap_open;
    out += schema.columns[i].name;
    out += wrap_close;
  }
  return out;
}

std::string all_columns(const TableSchema& schema) {
  return column_list(schema, 0, schema.columns.size());
}

std::string key_columns(const TableSchema& schema) {
  return column_list(schema, 0, schema.key_columns);
}

std::string parameters(std::size_t first, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ", ";
    out += '?' + std::to_string(first + i);
  }
  return out;
}

bool has_text_key(const TableSchema& schema) {
  if (schema.key_columns == 0) return false;
  for (std::size_t i = 0; i < schema.key_columns; ++i)
    if (schema.columns[i].type != ColumnType::Text) return false;
  return true;
}

// A single INTEGER key stays an inline "INTEGER PRIMARY KEY" so that it is
// the rowid and a NULL ID numbers the row. Text keys are NOT NULL, as every
// other SQL engine makes primary key columns.
std::string create_table(const TableSchema& schema) {
  std::string sql = "CREATE TABLE IF NOT EXISTS ";
  sql += schema.name;
  sql += " (";
  const bool inline_key = schema.key_columns == 1;
  for (std::size_t i = 0; i < schema.columns.size(); ++i) {
    const Column& column = schema.columns[i];
    if (i > 0) sql += ", ";
    sql += column.name;
    sql += ' ';
    sql += type_name(column.type);
    const bool key = i < schema.key_columns;
    if (key && column.type != ColumnType::Integer) sql += " NOT NULL";
    if (key && inline_key) sql += " PRIMARY KEY";
    if (auto target = reference_of(schema.table, column.name); !target.empty()) {
      sql += " REFERENCES ";
      sql += target;
    }
  }
  if (schema.key_columns > 1) {
    sql += ", PRIMARY KEY (";
    sql += key_columns(schema);
    sql += ')';
  }
  sql += ')';
  return sql;
}

// The index that serves the trimmed-key lookups of `schema`.
std::string create_trimmed_key_index(const TableSchema& schema) {
  std::string sql = "CREATE INDEX IF NOT EXISTS ";
  sql += schema.name;
  sql += "_RTRIM ON ";
  sql += schema.name;
  sql += " (";
  sql += column_list(schema, 0, schema.key_columns, "rtrim(", ")");
  sql += ')';
  return sql;
}

// "rtrim(A) = ?1 AND rtrim(B) = ?2" over the key columns of `schema`.
std::string trimmed_key_match(const TableSchema& schema, std::size_t key_count) {
  std::string out;
  for (std::size_t i = 0; i < key_count; ++i) {
    if (i > 0) out += " AND ";
    out += "rtrim(";
    out += schema.columns[i].name;
    out += ") = ?" + std::to_string(i + 1);
  }
  return out;
}

// A trimmed lookup can match rows whose raw keys differ only in trailing
// blanks; the first of them in key order wins, so the answer is stable.
std::string trimmed_lookup(Table table, std::string_view selected, std::size_t key_count) {
  const TableSchema& schema = schema_of(table);
  std::string sql = "SELECT ";
  sql += selected;
  sql += " FROM ";
  sql += schema.name;
  sql += " WHERE ";
  sql += trimmed_key_match(schema, key_count);
  sql += " ORDER BY ";
  sql += column_list(schema, 0, key_count);
  sql += " LIMIT 1";
  return sql;
}

}  // namespace

std::vector<std::string> create_schema() {
  std::vector<std::string> out;
  for (const TableSchema& schema : kTables) out.push_back(create_table(schema));
  out.push_back(
      "CREATE INDEX IF NOT EXISTS LIB_EMPLEADO_N_PRESTAMO_FECHA ON LIB (EMPLEADO, N_PRESTAMO, "
      "FECHA)");
  for (const TableSchema& schema : kTables)
    if (has_text_key(schema)) out.push_back(create_trimmed_key_index(schema));
  return out;
}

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

std::string setting() { return trimmed_lookup(Table::VSV, "VALOR", 1); }

std::string register_setting() {
  const TableSchema& vsv = schema_of(Table::VSV);
  std::string sql = "INSERT OR IGNORE INTO VSV (";
  sql += all_columns(vsv);
  sql += ") SELECT ";
  sql += parameters(1, vsv.columns.size());
  sql += " WHERE NOT EXISTS (SELECT 1 FROM VSV WHERE rtrim(NOMBRE) = ?";
  sql += std::to_string(vsv.columns.size() + 1);
  sql += ')';
  return sql;
}

std::string concept_setting() { return trimmed_lookup(Table::CPTVAR, "VALOR", 2); }

std::string balance() { return trimmed_lookup(Table::SALDO, "SALDO", 2); }

std::string rewrite_loan() {
  const TableSchema& msp = schema_of(Table::MSP);
  std::string sql = "UPDATE MSP SET ";
  for (std::size_t i = 1; i < msp.columns.size(); ++i) {
    if (i > 1) sql += ", ";
    sql += msp.columns[i].name;
    sql += " = ?" + std::to_string(i + 1);
  }
  sql += " WHERE ";
  sql += msp.columns[0].name;
  sql += " = ?1";
  return sql;
}

std::string append_trace() { return "INSERT INTO RRU (TEXTO) VALUES (?1)"; }

std::string find(Table table) {
  return trimmed_lookup(table, all_columns(schema_of(table)), 1);
}

std::string rows_after(Table table) {
  const TableSchema& schema = schema_of(table);
  const std::string_view key = schema.columns[0].name;
  std::string sql = "SELECT ";
  sql += all_columns(schema);
  sql += " FROM ";
  sql += schema.name;
  // "" starts at the first row, and so takes in a row whose key is "":
  // with a plain "> ?1" a loan numbered "" would never be run nor reported.
  sql += " WHERE ";
  sql += key;
  sql += " >= ?1 AND (";
  sql += key;
  sql += " > ?1 OR ?1 = '') ORDER BY ";
  sql += key;
  sql += " LIMIT ?2";
  return sql;
}

std::string scan(Table table) {
  const TableSchema& schema = schema_of(table);
  std::string sql = "SELECT ";
  sql += all_columns(schema);
  sql += " FROM ";
  sql += schema.name;
  return sql;
}

std::string insert(Table table) {
  const TableSchema& schema = schema_of(table);
  std::string sql = "INSERT INTO ";
  sql += schema.name;
  sql += " (";
  sql += all_columns(schema);
  sql += ") VALUES (";
  sql += parameters(1, schema.columns.size());
  sql += ')';
  return sql;
}

}  // namespace zarvo::store::sqlite_sql
