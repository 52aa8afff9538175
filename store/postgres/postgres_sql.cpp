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

Statement claim_ledger_rows() {
  return {
      "SELECT k.i, s.* FROM unnest($1::text[], $2::text[]) WITH ORDINALITY AS k(e, n, i) "
      "CROSS JOIN LATERAL (SELECT * FROM LIB WHERE LIB.EMPLEADO = k.e AND LIB.N_PRESTAMO = k.n "
      "ORDER BY LIB.FECHA) AS s",
      {array_of(kText), array_of(kText)}};
}

Statement claim_balances() { return *over_arrays(typed(sql::balance(kDialect))); }

std::string claim_ledger_columns_are_texts() {
  return "SELECT count(*) = 2 FROM pg_catalog.pg_attribute WHERE attrelid = to_regclass('lib') "
         "AND attname IN ('empleado', 'n_prestamo') AND NOT attisdropped "
         "AND atttypid IN ('text'::regtype, 'varchar'::regtype)";
}

// One statement, as a pipeline takes: set_config(..., true) is SET LOCAL.
std::string claim_read_plans() {
  return "SELECT set_config('enable_seqscan', 'off', true), set_config('enable_bitmapscan', 'off', true)";
}

Statement rewriting_each_row_once() {
  Statement one = typed(sql::rewrite_loan(kDialect));
  one.sql += " RETURNING 1";
  Statement all = *over_arrays(one);
  // A trigger on MSP may fail, or end the connection, at one loan's row,
  // which only the rewrites one by one can name: with one, no row is
  // changed here and the batch goes one by one.
  const std::size_t returning = all.sql.find(" RETURNING ");
  all.sql.insert(returning,
                 " AND NOT EXISTS (SELECT 1 FROM pg_catalog.pg_trigger WHERE tgrelid = to_regclass('msp') "
                 "AND NOT tgisinternal)");
  return {
      "WITH changed AS (" + all.sql +
          ") SELECT CASE WHEN count(*) = cardinality($1) AND count(DISTINCT i) = count(*) THEN 1 ELSE ('" +
          std::string(kNotOneRow) + "' || count(*))::integer END FROM changed",
      all.parameter_types};
}

// One statement, as a pipeline takes.
std::string batch_join_plans() {
  return "SELECT set_config('enable_hashjoin', 'off', true), set_config('enable_mergejoin', 'off', true)";
}

// Keyed by the store's own CLOSES table, so that the stores of other
// schemas of the database close at the same time.
// h * (2^40 + 435) modulo 2^64, with h = hi * 2^32 + lo: hi * 2^72 drops
// out, so lo * 2^40 adds lo << 8 to the upper half. The count of shards is
// below 2^11, so the remainder of hi * 2^32 + lo fits too.
std::string create_in_shard() {
  return "CREATE OR REPLACE FUNCTION pg_temp.zarvo_in_shard(loan text, shard bigint, shards bigint) "
         "RETURNS boolean "
         "LANGUAGE plpgsql IMMUTABLE STRICT PARALLEL SAFE AS $zarvo$\n"
         "DECLARE\n"
         "  b bytea := convert_to(rtrim(loan, ' '), 'UTF8');\n"
         "  hi bigint := 3421674724;\n"  // 0xcbf29ce4
         "  lo bigint := 2216829733;\n"  // 0x84222325
         "BEGIN\n"
         "  FOR i IN 0 .. length(b) - 1 LOOP\n"
         "    lo := lo # get_byte(b, i);\n"
         "    hi := (hi * 435 + (lo << 8) + ((lo * 435) >> 32)) & 4294967295;\n"
         "    lo := (lo * 435) & 4294967295;\n"
         "  END LOOP;\n"
         "  RETURN ((hi % shards) * (4294967296 % shards) + lo) % shards + 1 = shard;\n"
         "END $zarvo$";
}

std::string close_lock() { return "SELECT pg_advisory_xact_lock('closes'::regclass::oid::bigint)"; }

std::string close_joins() { return "SET LOCAL enable_hashjoin = off; SET LOCAL enable_mergejoin = off"; }

TypeOid array_of(TypeOid element) {
  switch (element) {
    case kInt8:
      return 1016;
    case kFloat8:
      return 1022;
    case kDate:
      return 1182;
    default:
      return 1009;  // text[]
  }
}

std::optional<Statement> over_arrays(const Statement& one) {
  const std::size_t count = one.parameter_types.size();
  std::string sql = one.sql;
  // From the last, so that $1 is not taken for the start of $10.
  for (std::size_t n = count; n >= 1; --n) {
    // Built by appends: GCC 12 at -O3 warns falsely (-Wrestrict) on "$" + to_string().
    const std::string number = std::to_string(n);
    std::string from = "$";
    from += number;
    std::string to = "k.p";
    to += number;
    for (std::size_t at = sql.find(from); at != std::string::npos; at = sql.find(from, at + to.size()))
      sql.replace(at, from.size(), to);
  }
  std::string arrays = "unnest(", names = "k(";
  Statement out;
  for (std::size_t n = 1; n <= count; ++n) {
    const TypeOid array = array_of(one.parameter_types[n - 1]);
    const std::string number = std::to_string(n);
    arrays += n > 1 ? ", $" : "$";
    arrays += number;
    names += 'p';
    names += number;
    names += ", ";
    out.parameter_types.push_back(array);
  }
  const std::string rows = arrays + ") WITH ORDINALITY AS " + names + "i)";
  if (sql.starts_with("SELECT ")) {
    out.sql = "SELECT k.i, s.* FROM " + rows + " CROSS JOIN LATERAL (" + sql + ") AS s";
    return out;
  }
  if (sql.starts_with("UPDATE ")) {
    const std::size_t where = sql.find(" WHERE ");
    const std::size_t returning = sql.find(" RETURNING ");
    if (where == std::string::npos || returning == std::string::npos) return std::nullopt;
    out.sql = sql.substr(0, where) + " FROM " + rows + sql.substr(where, returning - where) +
              " RETURNING k.i, " + sql.substr(returning + std::string_view(" RETURNING ").size());
    return out;
  }
  if (sql.starts_with("INSERT ")) {
    const std::size_t values = sql.find(" VALUES (");
    if (values == std::string::npos || !sql.ends_with(")")) return std::nullopt;
    const std::size_t list = values + std::string_view(" VALUES (").size();
    out.sql = sql.substr(0, values) + " SELECT " + sql.substr(list, sql.size() - 1 - list) + " FROM " + rows;
    return out;
  }
  return std::nullopt;
}

}  // namespace zarvo::store::postgres_sql
