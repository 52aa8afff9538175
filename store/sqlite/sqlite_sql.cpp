#include "sqlite/sqlite_sql.h"

#include <string_view>

#include "sql/sql_text.h"

namespace zarvo::store::sqlite_sql {
namespace {

constexpr char kMarker = '?';

using sql_text::all_columns;
using sql_text::column_list;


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

std::string key_columns(const TableSchema& schema) {
  return column_list(schema, 0, schema.key_columns);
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

std::string parameters(std::size_t first, std::size_t count) {
  return sql_text::parameters(kMarker, first, count);
}

std::string trimmed_lookup(Table table, std::string_view selected, std::size_t key_count) {
  return sql_text::trimmed_lookup(schema_of(table), selected, key_count, kMarker);
}

// Bytes, whatever the storage class: a text's length() counts characters,
// and a blob stays a blob (read as the bytes it holds).
std::string cut(const Column& column, std::size_t keep) {
  const std::string name(column.name);
  const std::string bytes = "CAST(" + name + " AS BLOB)";
  return "CASE WHEN length(" + bytes + ") >= " + std::to_string(keep) + " THEN substr(" + bytes +
         ", 1, " + std::to_string(keep) + ") ELSE " + name + " END";
}

std::string read_columns(Table table) { return sql_text::read_columns(schema_of(table), cut); }

// A key rows_after() can page by: a text (a blob, a number or NULL would
// sort apart from the texts) within the key's limit.
std::string pageable_key(const TableSchema& schema) {
  const std::string key(schema.columns[0].name);
  return "(typeof(" + key + ") = 'text' AND length(CAST(" + key + " AS BLOB)) <= " +
         std::to_string(schema.columns[0].max_bytes) + ")";
}

}  // namespace

std::vector<std::string> create_schema() {
  std::vector<std::string> out;
  for (const TableSchema& schema : kTables) out.push_back(create_table(schema));
  for (auto& index : sql_text::schema_indexes()) out.push_back(std::move(index));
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

std::string change_setting() { return "UPDATE VSV SET VALOR = ?1 WHERE rtrim(NOMBRE) = ?2"; }

std::string concept_setting() { return trimmed_lookup(Table::CPTVAR, "VALOR", 2); }

std::string balance() { return trimmed_lookup(Table::SALDO, "SALDO", 2); }

// Only the installment: the run changes nothing else of a loan, and the
// other columns may have been changed by another program since the page
// was read.
std::string rewrite_loan() {
  return "UPDATE MSP SET CUOTA = ?2 WHERE N_PRESTAMO = ?1";
}

std::string append_trace() { return "INSERT INTO RRU (TEXTO, RUN_ID) VALUES (?1, ?2)"; }

std::string insert_run() { return sql_text::insert_numbered(schema_of(Table::RUNS), kMarker); }

std::string rewrite_run() { return sql_text::rewrite_by_key(schema_of(Table::RUNS), kMarker); }

std::string add_trace_run_column() { return "ALTER TABLE RRU ADD COLUMN RUN_ID INTEGER"; }

std::string add_run_shard_column() { return "ALTER TABLE RUNS ADD COLUMN SHARD TEXT"; }

std::string trace_run_index() { return "CREATE INDEX IF NOT EXISTS RRU_RUN_ID ON RRU (RUN_ID)"; }

std::string find(Table table) { return trimmed_lookup(table, read_columns(table), 1); }

std::string rows_after(Table table) {
  const TableSchema& schema = schema_of(table);
  return sql_text::rows_after(schema, kMarker, read_columns(table), pageable_key(schema));
}

std::string scan(Table table) { return sql_text::scan(schema_of(table), read_columns(table)); }

std::string unpageable_keys(Table table) {
  const TableSchema& schema = schema_of(table);
  const std::string key(schema.columns[0].name);
  const std::string keep = std::to_string(kShownKeyBytes + 1);
  return "SELECT typeof(" + key + "), substr(CAST(" + key + " AS BLOB), 1, " + keep +
         "), length(CAST(" + key + " AS BLOB)) FROM " + std::string(schema.name) + " WHERE NOT (" +
         pageable_key(schema) + ")";
}

std::string insert(Table table) { return sql_text::insert(schema_of(table), kMarker); }

}  // namespace zarvo::store::sqlite_sql
