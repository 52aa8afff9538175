#include "postgres/postgres_sql.h"

#include <string_view>

#include "sql/sql_text.h"

namespace zarvo::store::postgres_sql {
namespace {

constexpr char kMarker = '$';

using sql_text::all_columns;
using sql_text::column_list;


// BIGINT rather than INTEGER for longs: a value beyond 32 bits is then kept
// as it was written, and the loader reports it against its field instead of
// the write failing far from the loan it belongs to.
std::string_view type_name(ColumnType type) {
  switch (type) {
    case ColumnType::Real: return "DOUBLE PRECISION";
    case ColumnType::Integer: return "BIGINT";
    case ColumnType::Date: return "DATE";
    case ColumnType::Text: return "TEXT COLLATE \"C\"";
  }
  return "TEXT";
}

std::vector<TypeOid> column_types(const TableSchema& schema, std::size_t first, std::size_t last) {
  std::vector<TypeOid> out;
  for (std::size_t i = first; i < last; ++i) out.push_back(type_oid(schema.columns[i].type));
  return out;
}

// A single integer key (RRU.ID) is a BIGSERIAL: a row written without an ID
// takes the next number of the sequence "<table>_<column>_seq". Text keys
// are NOT NULL, as primary keys are anyway.
//
// MSP.TIPO -> CMP.CODIGO is not declared here: PostgreSQL would enforce it,
// and a store must keep a loan whose type is missing so that the runner
// reports that loan (as on SQLite, where the reference is not enforced).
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
    const bool key = i < schema.key_columns;
    if (key && inline_key && column.type == ColumnType::Integer) {
      sql += "BIGSERIAL PRIMARY KEY";
      continue;
    }
    sql += type_name(column.type);
    if (key) sql += " NOT NULL";
    if (key && inline_key) sql += " PRIMARY KEY";
  }
  if (schema.key_columns > 1) {
    sql += ", PRIMARY KEY (";
    sql += column_list(schema, 0, schema.key_columns);
    sql += ')';
  }
  sql += ')';
  return sql;
}

std::string parameters(std::size_t first, std::size_t count) {
  return sql_text::parameters(kMarker, first, count);
}

Statement trimmed_lookup(Table table, std::string_view selected, std::size_t key_count) {
  return {sql_text::trimmed_lookup(schema_of(table), selected, key_count, kMarker),
          std::vector<TypeOid>(key_count, kText)};
}

// Only texts can be too long here (the other columns are typed); left()
// counts characters, so a cut text holds at most four bytes a character,
// and is still longer than the limit when the stored text is. Taken as
// text, so that a column a store declares with another type is still read
// (a number as its digits).
std::string cut(const Column& column, std::size_t keep) {
  const std::string name(column.name);
  if (column.type != ColumnType::Text) return name;
  const std::string text = name + "::text";
  return "CASE WHEN octet_length(" + text + ") >= " + std::to_string(keep) + " THEN left(" + text +
         ", " + std::to_string(keep) + ") ELSE " + text + " END";
}

std::string read_columns(Table table) { return sql_text::read_columns(schema_of(table), cut); }

// A key rows_after() can page by: within the key's limit (NULL is not).
std::string pageable_key(const TableSchema& schema) {
  const std::string key(schema.columns[0].name);
  return "octet_length(" + key + "::text) <= " + std::to_string(schema.columns[0].max_bytes);
}

}  // namespace

std::string folded(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

TypeOid type_oid(ColumnType type) {
  switch (type) {
    case ColumnType::Real: return kFloat8;
    case ColumnType::Integer: return kInt8;
    case ColumnType::Date: return kDate;
    case ColumnType::Text: return kText;
  }
  return kText;
}

std::vector<std::string> create_schema() {
  std::vector<std::string> out;
  for (const TableSchema& schema : kTables) out.push_back(create_table(schema));
  for (auto& index : sql_text::schema_indexes()) out.push_back(std::move(index));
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
  return {"SELECT a.attname, a.atttypid IN ('text'::regtype, 'varchar'::regtype, 'bpchar'::regtype) "
          "FROM pg_catalog.pg_attribute a JOIN pg_catalog.pg_class c ON c.oid = a.attrelid "
          "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
          "WHERE n.nspname = current_schema() AND c.relkind IN ('r', 'p') AND c.relname = $1 "
          "AND a.attnum > 0 AND NOT a.attisdropped",
          {kText}};
}

Statement setting() { return trimmed_lookup(Table::VSV, "VALOR", 1); }

// NOT EXISTS skips a name that is there with other trailing blanks; ON
// CONFLICT covers two connections registering the same name at once.
Statement register_setting() {
  const TableSchema& vsv = schema_of(Table::VSV);
  std::string sql = "INSERT INTO VSV (";
  sql += all_columns(vsv);
  sql += ") SELECT ";
  sql += parameters(1, vsv.columns.size());
  sql += " WHERE NOT EXISTS (SELECT 1 FROM VSV WHERE rtrim(NOMBRE) = $";
  sql += std::to_string(vsv.columns.size() + 1);
  sql += ") ON CONFLICT DO NOTHING";
  std::vector<TypeOid> types = column_types(vsv, 0, vsv.columns.size());
  types.push_back(kText);
  return {std::move(sql), std::move(types)};
}

Statement change_setting() {
  return {"UPDATE VSV SET VALOR = $1 WHERE rtrim(NOMBRE) = $2", {kText, kText}};
}

Statement concept_setting() { return trimmed_lookup(Table::CPTVAR, "VALOR", 2); }

Statement balance() { return trimmed_lookup(Table::SALDO, "SALDO", 2); }

// Only the installment: the run changes nothing else of a loan, and the
// other columns may have been changed by another program since the page
// was read.
Statement rewrite_loan() {
  return {"UPDATE MSP SET CUOTA = $2 WHERE N_PRESTAMO = $1", {kText, kFloat8}};
}

Statement append_trace() { return {"INSERT INTO RRU (TEXTO, RUN_ID) VALUES ($1, $2)", {kText, kInt8}}; }

Statement insert_run() {
  const TableSchema& runs = schema_of(Table::RUNS);
  return {sql_text::insert_numbered(runs, kMarker), column_types(runs, 1, runs.columns.size())};
}

Statement rewrite_run() {
  const TableSchema& runs = schema_of(Table::RUNS);
  return {sql_text::rewrite_by_key(runs, kMarker), column_types(runs, 0, runs.columns.size())};
}

std::string add_trace_run_column() { return "ALTER TABLE RRU ADD COLUMN IF NOT EXISTS RUN_ID BIGINT"; }

std::string add_run_shard_column() { return "ALTER TABLE RUNS ADD COLUMN IF NOT EXISTS SHARD TEXT COLLATE \"C\""; }

std::string trace_run_index() { return "CREATE INDEX IF NOT EXISTS RRU_RUN_ID ON RRU (RUN_ID)"; }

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

Statement find(Table table) { return trimmed_lookup(table, read_columns(table), 1); }

Statement rows_after(Table table) {
  const TableSchema& schema = schema_of(table);
  return {sql_text::rows_after(schema, kMarker, read_columns(table), pageable_key(schema)),
          {type_oid(schema.columns[0].type), kInt8, kInt8}};
}

std::string scan(Table table) { return sql_text::scan(schema_of(table), read_columns(table)); }

Statement unpageable_keys(Table table) {
  const TableSchema& schema = schema_of(table);
  const std::string key(schema.columns[0].name);
  const std::string keep = std::to_string(kShownKeyBytes + 1);
  return {"SELECT CASE WHEN " + key + " IS NULL THEN 'null' ELSE 'text' END, left(" + key + "::text, " +
              keep + "), octet_length(" + key + "::text) FROM " + std::string(schema.name) +
              " WHERE NOT coalesce(" + pageable_key(schema) + ", false)",
          {}};
}

// The columns are typed, so the only way a row fails is by size: a longer
// REFERENCIA, or an amount at or past the limit, infinite or NaN (which
// compares above every number). NULL fits: it reads as 0.
Statement ledger_suspects() {
  return {
      scan(Table::LIB) +
          " WHERE octet_length(REFERENCIA) > $1 OR NOT abs(VALOR) < $2 OR NOT abs(ABONADO) < $2",
      {kInt8, kFloat8}};
}

Statement count(Table table) {
  return {"SELECT count(*) FROM " + std::string(schema_of(table).name), {}};
}

Statement insert(Table table) {
  const TableSchema& schema = schema_of(table);
  return {sql_text::insert(schema, kMarker), column_types(schema, 0, schema.columns.size())};
}

}  // namespace zarvo::store::postgres_sql
