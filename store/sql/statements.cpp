#include "sql/statements.h"

#include <string_view>

#include "records/number_rules.h"
#include "sql/sql_text.h"

namespace zarvo::store::sql {

std::string_view type_name(const Dialect& dialect, ColumnType type) {
  switch (type) {
    case ColumnType::Real:
      return dialect.real_type;
    case ColumnType::Integer:
      return dialect.integer_type;
    case ColumnType::Date:
      return dialect.date_type;
    case ColumnType::Text:
      return dialect.text_type;
  }
  return dialect.text_type;
}

std::string parameter(const Dialect& dialect, std::size_t number) {
  return dialect.marker + std::to_string(number);
}

std::string as_bytes(const Dialect& dialect, std::string_view column) {
  std::string out(dialect.bytes_open);
  out += column;
  out += dialect.bytes_close;
  return out;
}

std::string byte_length(const Dialect& dialect, std::string_view column) {
  return std::string(dialect.byte_length) + "(" + as_bytes(dialect, column) + ")";
}

std::string first_bytes(const Dialect& dialect, std::string_view column, std::size_t count) {
  return std::string(dialect.prefix_open) + as_bytes(dialect, column) + std::string(dialect.prefix_count) +
         std::to_string(count) + ")";
}

namespace {

using sql_text::all_columns;
using sql_text::column_list;

// The one foreign key of the schema.
struct Reference {
  Table table;
  std::string_view column;
  std::string_view target;  // "TABLE(COLUMN)"
};
constexpr Reference kReferences[] = {{Table::MSP, "TIPO", "CMP(CODIGO)"}};

std::string_view reference_of(Table table, std::string_view column) {
  for (const auto& ref : kReferences)
    if (ref.table == table && ref.column == column) return ref.target;
  return {};
}

std::vector<ColumnType> column_types(const TableSchema& schema, std::size_t first, std::size_t last) {
  std::vector<ColumnType> out;
  for (std::size_t i = first; i < last; ++i) out.push_back(schema.columns[i].type);
  return out;
}

// A single integer key is numbered by the store: a row written without an
// ID takes the next number. Other keys are NOT NULL, as every SQL engine
// but SQLite makes primary key columns anyway.
std::string create_table(const Dialect& dialect, const TableSchema& schema) {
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
      sql += dialect.numbered_key;
      continue;
    }
    sql += type_name(dialect, column.type);
    if (key) sql += " NOT NULL";
    if (key && inline_key) sql += " PRIMARY KEY";
    if (!dialect.declares_references) continue;
    if (auto target = reference_of(schema.table, column.name); !target.empty()) {
      sql += " REFERENCES ";
      sql += target;
    }
  }
  if (schema.key_columns > 1) {
    sql += ", PRIMARY KEY (";
    sql += column_list(schema, 0, schema.key_columns);
    sql += ')';
  }
  sql += ')';
  return sql;
}

std::string add_column(const Dialect& dialect, Table table, std::string_view name) {
  const TableSchema& schema = schema_of(table);
  const Column& column = schema.columns[column_index(table, name)];
  return "ALTER TABLE " + std::string(schema.name) + " ADD COLUMN " + std::string(dialect.add_column_guard) +
         std::string(column.name) + " " + std::string(type_name(dialect, column.type));
}

Statement trimmed_lookup(const Dialect& dialect, Table table, std::string_view selected,
                         std::size_t key_count, std::size_t most_rows = 1) {
  return {sql_text::trimmed_lookup(schema_of(table), selected, key_count, dialect.marker, most_rows),
          std::vector<ColumnType>(key_count, ColumnType::Text)};
}

// The most bytes SQLite writes a number as: 20 for a 64-bit integer, 22
// for a real's 15 digits with sign, point and exponent; kept with room.
constexpr std::size_t kLongestNumberText = 24;

// A column cut to its first `keep` bytes when it holds more. Where a column
// may hold any type, an uncut value stays as it is (a number stays a
// number) and a blob is read as the bytes it holds. Where every value has
// its column's type only texts can be too long; a text is taken as text,
// so that a column a store declares with another type is still read (a
// number as its digits). A store that cuts by characters keeps at most
// four bytes a character, still longer than the limit when the stored
// text is.
std::string cut(const Dialect& dialect, const Column& column, std::size_t keep) {
  const std::string name(column.name);
  if (!dialect.any_type_in_any_column && column.type != ColumnType::Text) return name;
  const std::string otherwise = dialect.any_type_in_any_column ? name : as_bytes(dialect, name);
  std::string too_long = byte_length(dialect, name) + " >= " + std::to_string(keep);
  // A number's bytes are its text, which no number is long enough to be
  // cut at: asking only of texts and blobs spares writing out each number.
  if (dialect.any_type_in_any_column && column.type != ColumnType::Text && keep > kLongestNumberText)
    too_long = "typeof(" + name + ") IN ('text', 'blob') AND " + too_long;
  return "CASE WHEN " + too_long + " THEN " + first_bytes(dialect, name, keep) + " ELSE " + otherwise +
         " END";
}

std::string read_columns(const Dialect& dialect, Table table) {
  const TableSchema& schema = schema_of(table);
  std::string out;
  for (std::size_t i = 0; i < schema.columns.size(); ++i) {
    if (i > 0) out += ", ";
    const Column& column = schema.columns[i];
    out += column.max_bytes == 0 ? std::string(column.name) : cut(dialect, column, column.max_bytes + 1);
  }
  return out;
}

// A key rows_after() can page by: a text within the key's limit. Where a
// column may hold any type, a blob, a number or NULL would sort apart from
// the texts; elsewhere NULL is the one key that is not (the comparison
// gives NULL).
std::string pageable_key(const Dialect& dialect, const TableSchema& schema) {
  const std::string key(schema.columns[0].name);
  const std::string within = byte_length(dialect, key) + " <= " + std::to_string(schema.columns[0].max_bytes);
  if (!dialect.any_type_in_any_column) return within;
  return "(typeof(" + key + ") = 'text' AND " + within + ")";
}

// An amount that is not below the limit in magnitude; NULL fits. Where a
// column may hold any type, a number equals itself plus 0.0, and a text or
// blob held in a REAL column does not.
std::string amount_beyond(const Dialect& dialect, std::string_view column, const std::string& limit) {
  const std::string name(column);
  if (!dialect.any_type_in_any_column) return "NOT abs(" + name + ") < " + limit;
  return "(" + name + " IS NOT NULL AND NOT (" + name + " + 0.0 = " + name + " AND abs(" + name + ") < " +
         limit + "))";
}

}  // namespace

std::vector<std::string> create_schema(const Dialect& dialect) {
  std::vector<std::string> out;
  for (const TableSchema& schema : kTables) out.push_back(create_table(dialect, schema));
  for (auto& index : sql_text::schema_indexes()) out.push_back(std::move(index));
  return out;
}

std::string add_trace_run_column(const Dialect& dialect) { return add_column(dialect, Table::RRU, "RUN_ID"); }

std::string add_run_shard_column(const Dialect& dialect) { return add_run_column(dialect, "SHARD"); }

std::string add_run_column(const Dialect& dialect, std::string_view name) {
  return add_column(dialect, Table::RUNS, name);
}

std::string trace_run_index() { return "CREATE INDEX IF NOT EXISTS RRU_RUN_ID ON RRU (RUN_ID)"; }

Statement setting(const Dialect& dialect) { return trimmed_lookup(dialect, Table::VSV, "VALOR", 1); }

// NOT EXISTS skips a name that is there with other trailing blanks; the
// ignore covers two connections registering the same name at once.
Statement register_setting(const Dialect& dialect) {
  const TableSchema& vsv = schema_of(Table::VSV);
  std::string sql(dialect.insert_or_ignore);
  sql += "VSV (";
  sql += all_columns(vsv);
  sql += ") SELECT ";
  sql += sql_text::parameters(dialect.marker, 1, vsv.columns.size());
  sql += " WHERE NOT EXISTS (SELECT 1 FROM VSV WHERE rtrim(NOMBRE) = ";
  sql += parameter(dialect, vsv.columns.size() + 1);
  sql += ')';
  sql += dialect.or_ignore_end;
  std::vector<ColumnType> types = column_types(vsv, 0, vsv.columns.size());
  types.push_back(ColumnType::Text);
  return {std::move(sql), std::move(types)};
}

Statement change_setting(const Dialect& dialect) {
  return {
      "UPDATE VSV SET VALOR = " + parameter(dialect, 1) + " WHERE rtrim(NOMBRE) = " + parameter(dialect, 2),
      {ColumnType::Text, ColumnType::Text}};
}

Statement concept_setting(const Dialect& dialect) {
  return trimmed_lookup(dialect, Table::CPTVAR, "VALOR", 2);
}

Statement balance(const Dialect& dialect) { return balances_up_to(dialect, 1); }

Statement balances_up_to(const Dialect& dialect, std::size_t most_rows) {
  return trimmed_lookup(dialect, Table::SALDO, "SALDO", 2, most_rows);
}

// Only the installment: the run changes nothing else of a loan, and the
// other columns may have been changed by another program since the page
// was read.
Statement rewrite_loan(const Dialect& dialect) {
  const TableSchema& msp = schema_of(Table::MSP);
  constexpr std::size_t kCuota = column_index(Table::MSP, "CUOTA");
  static_assert(kCuota < columns::MSP.size());
  const Column& key = msp.columns[0];
  const Column& cuota = msp.columns[kCuota];
  return {"UPDATE " + std::string(msp.name) + " SET " + std::string(cuota.name) + " = " +
              parameter(dialect, 2) + " WHERE " + std::string(key.name) + " = " + parameter(dialect, 1),
          {key.type, cuota.type}};
}

Statement append_trace(const Dialect& dialect) {
  return {"INSERT INTO RRU (TEXTO, RUN_ID) VALUES (" + sql_text::parameters(dialect.marker, 1, 2) + ")",
          {ColumnType::Text, ColumnType::Integer}};
}

Statement insert_run(const Dialect& dialect) {
  const TableSchema& runs = schema_of(Table::RUNS);
  return {sql_text::insert_numbered(runs, dialect.marker), column_types(runs, 1, runs.columns.size())};
}

Statement rewrite_run(const Dialect& dialect) {
  const TableSchema& runs = schema_of(Table::RUNS);
  // Only the run that started the row finishes it: a row that another run
  // finished, or a store put in its place meanwhile, is left as it is.
  std::string still_started = "STATUS = 'started'";
  for (const std::string_view name : {"PERIOD", "PAYROLL_TYPE", "STARTED", "PID", "HOST"})
    still_started +=
        " AND " + std::string(name) + " = " + parameter(dialect, column_index(Table::RUNS, name) + 1);
  return {sql_text::rewrite_by_key(runs, dialect.marker, still_started),
          column_types(runs, 0, runs.columns.size())};
}

Statement find(const Dialect& dialect, Table table) { return find_up_to(dialect, table, 1); }

Statement find_up_to(const Dialect& dialect, Table table, std::size_t most_rows) {
  return trimmed_lookup(dialect, table, read_columns(dialect, table), 1, most_rows);
}

Statement rows_after(const Dialect& dialect, Table table) {
  const TableSchema& schema = schema_of(table);
  return {sql_text::rows_after(schema, dialect.marker, read_columns(dialect, table),
                               pageable_key(dialect, schema)),
          {schema.columns[0].type, ColumnType::Integer, ColumnType::Integer}};
}

// A pageable key is within its limit: it is read as it is.
Statement keys_after(const Dialect& dialect, Table table) {
  const TableSchema& schema = schema_of(table);
  return {sql_text::rows_after(schema, dialect.marker, schema.columns[0].name, pageable_key(dialect, schema)),
          {schema.columns[0].type, ColumnType::Integer, ColumnType::Integer}};
}

namespace {

// A pageable key of shard 5 of 4.
std::string pageable_in_shard(const Dialect& dialect, const TableSchema& schema) {
  return pageable_key(dialect, schema) + " AND " + std::string(dialect.in_shard) + "(" +
         std::string(schema.columns[0].name) + ", " + parameter(dialect, 5) + ", " + parameter(dialect, 4) +
         ")";
}

}  // namespace

Statement shard_rows_after(const Dialect& dialect, Table table) {
  const TableSchema& schema = schema_of(table);
  return {sql_text::rows_after(schema, dialect.marker, read_columns(dialect, table),
                               pageable_in_shard(dialect, schema)),
          {schema.columns[0].type, ColumnType::Integer, ColumnType::Integer, ColumnType::Integer,
           ColumnType::Integer}};
}

Statement shard_keys_after(const Dialect& dialect, Table table) {
  const TableSchema& schema = schema_of(table);
  return {sql_text::rows_after(schema, dialect.marker, schema.columns[0].name,
                               pageable_in_shard(dialect, schema)),
          {schema.columns[0].type, ColumnType::Integer, ColumnType::Integer, ColumnType::Integer,
           ColumnType::Integer}};
}

// Three bounded reads in one: the case-blind match scans the table (no
// index holds lower()), which only an unknown key's message pays for.
Statement keys_near(const Dialect& dialect, Table table) {
  const TableSchema& schema = schema_of(table);
  const std::string key(schema.columns[0].name);
  const std::string from = " FROM " + std::string(schema.name) + " WHERE " + pageable_key(dialect, schema);
  const std::string wanted = parameter(dialect, 1), most = parameter(dialect, 2);
  const auto part = [&](const std::string& condition, const std::string& order, const char* alias) {
    return "SELECT near_key FROM (SELECT " + key + " AS near_key" + from + " AND " + condition +
           " ORDER BY " + key + order + " LIMIT " + most + ") AS " + alias;
  };
  return {part("lower(rtrim(" + key + ")) = lower(" + wanted + ")", "", "same_letters") + " UNION " +
              part(key + " < " + wanted, " DESC", "before") + " UNION " +
              part(key + " > " + wanted, "", "after"),
          {schema.columns[0].type, ColumnType::Integer}};
}

Statement rows_between(const Dialect& dialect, Table table) {
  const TableSchema& schema = schema_of(table);
  return {sql_text::rows_between(schema, dialect.marker, read_columns(dialect, table),
                                 pageable_key(dialect, schema)),
          {schema.columns[0].type, schema.columns[0].type}};
}

std::string scan(const Dialect& dialect, Table table) {
  return sql_text::scan(schema_of(table), read_columns(dialect, table));
}

Statement unpageable_keys(const Dialect& dialect, Table table) {
  const TableSchema& schema = schema_of(table);
  const std::string key(schema.columns[0].name);
  const std::string storage_class = dialect.any_type_in_any_column
                                        ? "typeof(" + key + ")"
                                        : "CASE WHEN " + key + " IS NULL THEN 'null' ELSE 'text' END";
  // Where the paging's condition can be NULL, NULL is not pageable.
  const std::string passed_over = dialect.any_type_in_any_column
                                      ? "NOT (" + pageable_key(dialect, schema) + ")"
                                      : "NOT coalesce(" + pageable_key(dialect, schema) + ", false)";
  return {"SELECT " + storage_class + ", " + first_bytes(dialect, key, kShownKeyBytes + 1) + ", " +
              byte_length(dialect, key) + " FROM " + std::string(schema.name) + " WHERE " + passed_over,
          {}};
}

Statement twin_keys(const Dialect& dialect, Table table) {
  const TableSchema& schema = schema_of(table);
  const std::string key(schema.columns[0].name);
  const std::string name(schema.name);
  const std::string pageable = pageable_key(dialect, schema);
  return {"SELECT " + key + ", rtrim(" + key + ") FROM " + name + " WHERE " + pageable + " AND rtrim(" + key +
              ") IN (SELECT rtrim(" + key + ") FROM " + name + " WHERE " + pageable + " GROUP BY rtrim(" +
              key + ") HAVING count(*) > 1)",
          {}};
}

Statement twin_balances(const Dialect& dialect) {
  const std::size_t longest = schema_of(Table::MSP).columns[0].max_bytes;
  return {"SELECT rtrim(N_PRESTAMO), rtrim(CONCEPTO) FROM SALDO WHERE " +
              byte_length(dialect, "rtrim(N_PRESTAMO)") + " <= " + std::to_string(longest) + " AND " +
              byte_length(dialect, "rtrim(CONCEPTO)") + " <= " + std::to_string(longest) +
              " GROUP BY rtrim(N_PRESTAMO), rtrim(CONCEPTO) HAVING count(*) > 1",
          {}};
}

namespace {

// Lengths in bytes, as the field holds them (a character count would let
// a longer text through). Where a text may hold a zero byte, a count that
// stops at it can hide both the byte and the bytes after it: looked for
// apart. `most_bytes` and `limit` are SQL: parameters or literals.
std::string ledger_suspect_beyond(const Dialect& dialect, const std::string& most_bytes,
                                  const std::string& limit) {
  std::string condition = byte_length(dialect, "REFERENCIA") + " > " + most_bytes;
  if (dialect.any_type_in_any_column)
    condition += " OR instr(" + as_bytes(dialect, "REFERENCIA") + ", x'00') > 0";
  condition += " OR " + amount_beyond(dialect, "VALOR", limit);
  condition += " OR " + amount_beyond(dialect, "ABONADO", limit);
  return condition;
}

// A real as an SQL literal of a real: its shortest plain decimal, with a
// fraction, so that no backend reads it as an integer.
std::string real_literal(double value) {
  std::string text = render_real(value);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

// ledger_suspect() at kLedgerLimits, the limits written out.
std::string indexed_ledger_suspect(const Dialect& dialect) {
  return ledger_suspect_beyond(dialect, std::to_string(kLedgerLimits.max_reference_bytes),
                               real_literal(kLedgerLimits.real_limit));
}

}  // namespace

std::string ledger_suspect(const Dialect& dialect) {
  return ledger_suspect_beyond(dialect, parameter(dialect, 1), parameter(dialect, 2));
}

Statement ledger_suspects(const Dialect& dialect) {
  return {scan(dialect, Table::LIB) + " WHERE " + ledger_suspect(dialect),
          {ColumnType::Integer, ColumnType::Real}};
}

std::string create_ledger_suspect_index(const Dialect& dialect) {
  return "CREATE INDEX IF NOT EXISTS LIB_SUSPECT ON LIB ((0)) WHERE " + indexed_ledger_suspect(dialect);
}

std::string indexed_ledger_suspects(const Dialect& dialect) {
  return scan(dialect, Table::LIB) + " WHERE " + indexed_ledger_suspect(dialect);
}

Statement ledger_rows(const Dialect& dialect) {
  const TableSchema& lib = schema_of(Table::LIB);
  return {"SELECT " + all_columns(lib) + " FROM " + std::string(lib.name) +
              " WHERE EMPLEADO = " + parameter(dialect, 1) + " AND N_PRESTAMO = " + parameter(dialect, 2),
          {ColumnType::Text, ColumnType::Text}};
}

Statement count(const Dialect&, Table table) {
  return {"SELECT count(*) FROM " + std::string(schema_of(table).name), {}};
}

Statement insert(const Dialect& dialect, Table table) {
  const TableSchema& schema = schema_of(table);
  return {sql_text::insert(schema, dialect.marker), column_types(schema, 0, schema.columns.size())};
}

}  // namespace zarvo::store::sql
