// The statements both backends share, built for each backend's dialect:
// what must be the same in both (the tables and columns named, the clauses,
// the parameters and their kinds) and the pieces that must differ.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "store/backend_rules.h"
#include "store/postgres/postgres_sql.h"
#include "store/schema.h"
#include "store/sql/statements.h"
#include "store/sqlite/sqlite_sql.h"

namespace zarvo::store {
namespace {

using sql::Dialect;

// Held by reference, so the tests read the very dialects the two stores define, and the index test
// below can take their addresses to loop over both.
const Dialect& kSqlite = sqlite_sql::kDialect;
const Dialect& kPostgres = postgres_sql::kDialect;

// The statement is kept as a builder, not as text, so that one entry can be built once for each
// dialect and the two results compared. The name serves only to tell the entries apart in a failed
// check.
struct Named {
  std::string name;
  std::function<sql::Statement(const Dialect&)> build;
};

// Some builders return bare SQL and others a Statement; this gives the first kind an empty
// parameter list so that both fit in Named. Such a statement says nothing of its parameters, so
// the check of declared against used ones passes it by.
sql::Statement text_only(std::string text) { return {std::move(text), {}}; }

// Every statement of store/sql/statements.h, for every table it serves.
std::vector<Named> every_statement() {
  // These entries are listed by hand, so a new builder that is not per table is tested only once
  // it is added here. The per-table ones further down follow kTables by themselves.
  std::vector<Named> out = {
      {"create schema",
       [](const Dialect& d) {
         // The whole schema is compared as one text. The separators play no part in the
         // comparison, as words() splits on them.
         std::string all;
         for (const std::string& s : sql::create_schema(d)) all += s + ";\n";
         return text_only(all);
       }},
      {"add RRU.RUN_ID", [](const Dialect& d) { return text_only(sql::add_trace_run_column(d)); }},
      {"add RUNS.SHARD", [](const Dialect& d) { return text_only(sql::add_run_shard_column(d)); }},
      {"setting", sql::setting},
      {"register setting", sql::register_setting},
      {"change setting", sql::change_setting},
      {"concept setting", sql::concept_setting},
      {"balance", sql::balance},
      {"rewrite loan", sql::rewrite_loan},
      {"append trace", sql::append_trace},
      {"insert run", sql::insert_run},
      {"rewrite run", sql::rewrite_run},
      {"ledger suspects", sql::ledger_suspects},
      {"ledger suspect index",
       [](const Dialect& d) { return text_only(sql::create_ledger_suspect_index(d)); }},
      {"indexed ledger suspects",
       [](const Dialect& d) { return text_only(sql::indexed_ledger_suspects(d)); }},
  };
  for (const TableSchema& schema : kTables) {
    // The lambdas outlive this turn of the loop, so they capture this copy of the table by value,
    // never the loop's reference.
    const Table table = schema.table;
    const std::string name(schema.name);
    out.push_back({"count " + name, [table](const Dialect& d) { return sql::count(d, table); }});
    out.push_back({"insert " + name, [table](const Dialect& d) { return sql::insert(d, table); }});
    out.push_back({"scan " + name, [table](const Dialect& d) { return text_only(sql::scan(d, table)); }});
    // Finding and paging go by a key, so a table without one gets only its count, insert and scan.
    if (!is_keyed(table)) continue;
    out.push_back({"find " + name, [table](const Dialect& d) { return sql::find(d, table); }});
    out.push_back({"rows after " + name, [table](const Dialect& d) { return sql::rows_after(d, table); }});
    out.push_back(
        {"shard rows after " + name, [table](const Dialect& d) { return sql::shard_rows_after(d, table); }});
    out.push_back(
        {"shard keys after " + name, [table](const Dialect& d) { return sql::shard_keys_after(d, table); }});
    out.push_back(
        {"unpageable keys " + name, [table](const Dialect& d) { return sql::unpageable_keys(d, table); }});
  }
  return out;
}

// Splits on whatever is not an ASCII letter, digit or underscore, and keeps case.
// "rtrim(N_PRESTAMO)" gives "rtrim" and "N_PRESTAMO", while the index name "MSP_RTRIM_KEY" stays
// one word and so is not taken for the table MSP.
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::string word;
  // The added blank ends the last word, which would otherwise be lost when the text stops on a
  // letter or digit.
  for (char c : text + " ") {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') {
      word += c;
    } else if (!word.empty()) {
      out.push_back(word);
      word.clear();
    }
  }
  return out;
}

// The schema's tables and columns a statement names.
std::set<std::string> names_of(const std::string& text) {
  // Tables and columns go into one set, so a name that is both, such as SALDO in "SELECT SALDO
  // FROM SALDO", counts once. The answer tells which names occur, not how often or in what role.
  std::set<std::string> schema_names;
  for (const TableSchema& schema : kTables) {
    schema_names.emplace(schema.name);
    for (const Column& column : schema.columns) schema_names.emplace(column.name);
  }
  std::set<std::string> out;
  for (const std::string& word : words(text))
    if (schema_names.contains(word)) out.insert(word);
  return out;
}

// The clauses of a statement, in order.
std::vector<std::string> clauses_of(const std::string& text) {
  // Words the dialects may differ in, such as CASE, IGNORE or CONFLICT, must stay out of this
  // list, or statements that mean the same would compare as different. The match is by exact case:
  // rtrim is in lower case because the builders write it so, and it is here so that both backends
  // trim in the same places.
  static const std::set<std::string> kClauses = {
      "SELECT", "FROM",  "WHERE", "ORDER", "LIMIT", "INSERT", "INTO", "UPDATE",  "SET", "VALUES", "RETURNING",
      "CREATE", "TABLE", "INDEX", "ALTER", "ADD",   "COLUMN", "DROP", "PRIMARY", "KEY", "rtrim"};
  std::vector<std::string> out;
  for (const std::string& word : words(text))
    if (kClauses.contains(word)) out.push_back(word);
  return out;
}

// The numbers of the parameters `text` marks with `marker`; a parameter in
// another form is reported as 0.
std::multiset<int> parameters_of(const std::string& text, char marker) {
  // A multiset keeps repeats: "N_PRESTAMO >= ?1 AND (N_PRESTAMO > ?1 OR ?3 = 1) LIMIT ?2" gives 1,
  // 1, 2, 3, so a use missing from one dialect shows up even if the number occurs elsewhere.
  std::multiset<int> out;
  bool in_literal = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A marker inside a quoted literal is plain text and is skipped. A doubled quote flips the
    // flag twice and so leaves the scan inside the literal.
    if (text[i] == '\'') in_literal = !in_literal;
    if (in_literal || (text[i] != '?' && text[i] != '$')) continue;
    if (text[i] != marker) {
      out.insert(0);
      continue;
    }
    // Reads the digits after the marker and moves i past them: "?12" gives 1, then 1 * 10 + 2 =
    // 12. A marker with no digits stays 0, the same as one in the wrong form.
    int number = 0;
    while (i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9')
      number = number * 10 + (text[++i] - '0');
    out.insert(number);
  }
  return out;
}

// The one foreign key is declared only where the store does not enforce it.
constexpr const char* kReference = " REFERENCES CMP(CODIGO)";

// Works on its own copy and searches afresh after each erase; every turn removes one reference, so
// the loop ends.
std::string without_reference(std::string text) {
  for (auto at = text.find(kReference); at != std::string::npos; at = text.find(kReference))
    text.erase(at, std::string(kReference).size());
  return text;
}

// Compares the two texts in ways that the dialects' own wording does not disturb: names as a set,
// clauses in sequence, parameter kinds in order, and parameter numbers with their repeats.
TEST(Dialect, EveryStatementIsTheSameStatementForBothBackends) {
  for (const Named& s : every_statement()) {
    const sql::Statement lite = s.build(kSqlite);
    const sql::Statement pg = s.build(kPostgres);
    // Only the SQLite text is stripped, since the PostgreSQL one must hold no REFERENCES at all;
    // the next test checks that.
    EXPECT_EQ(names_of(without_reference(lite.sql)), names_of(pg.sql))
        << s.name << "\n  sqlite:   " << lite.sql << "\n  postgres: " << pg.sql;
    EXPECT_EQ(clauses_of(lite.sql), clauses_of(pg.sql))
        << s.name << "\n  sqlite:   " << lite.sql << "\n  postgres: " << pg.sql;
    EXPECT_EQ(lite.parameters, pg.parameters) << s.name;
    const auto lite_numbers = parameters_of(lite.sql, '?');
    const auto pg_numbers = parameters_of(pg.sql, '$');
    EXPECT_EQ(lite_numbers, pg_numbers)
        << s.name << "\n  sqlite:   " << lite.sql << "\n  postgres: " << pg.sql;
    // Looking at the SQLite side is enough: the numbers were compared just above, so a 0 on the
    // PostgreSQL side alone already fails there.
    EXPECT_FALSE(lite_numbers.contains(0)) << s.name << ": a parameter not marked ?n: " << lite.sql;
    // Every parameter the statement declares is used, and no other.
    const std::set<int> used(lite_numbers.begin(), lite_numbers.end());
    // Parameters are numbered from 1 without gaps, so a statement that declares three must use
    // exactly 1, 2 and 3.
    std::set<int> declared;
    for (std::size_t i = 1; i <= lite.parameters.size(); ++i) declared.insert(static_cast<int>(i));
    // A statement built through text_only has an empty list whatever its text holds, so only those
    // that declare parameters are held to this.
    if (!lite.parameters.empty()) {
      EXPECT_EQ(used, declared) << s.name << ": " << lite.sql;
    }
  }
}

// Pieces only one dialect may have: none may leak into the other.
TEST(Dialect, NoStatementHoldsThePiecesOfTheOtherBackend) {
  // Pieces are looked for as plain substrings, so one that is part of the other dialect's wording
  // cannot be listed: "length(" would match inside "octet_length(". The bare "?" here and "$"
  // below catch a parameter marked in the other backend's way.
  const char* const kSqliteOnly[] = {"typeof(", "CAST(",  " AS BLOB",   "INSERT OR IGNORE",
                                     "substr(", "instr(", "REFERENCES", "?"};
  // "ADD COLUMN IF NOT EXISTS" is listed whole because each half is shared: both dialects write
  // ADD COLUMN, and both write IF NOT EXISTS when they create an index.
  const char* const kPostgresOnly[] = {"::text",
                                       "octet_length(",
                                       "left(",
                                       "COLLATE",
                                       "BIGSERIAL",
                                       "BIGINT",
                                       "DOUBLE PRECISION",
                                       "ON CONFLICT",
                                       "ADD COLUMN IF NOT EXISTS",
                                       "$"};
  for (const Named& s : every_statement()) {
    const std::string lite = s.build(kSqlite).sql;
    const std::string pg = s.build(kPostgres).sql;
    for (const char* piece : kSqliteOnly)
      EXPECT_EQ(pg.find(piece), std::string::npos) << s.name << ": '" << piece << "' in " << pg;
    for (const char* piece : kPostgresOnly)
      EXPECT_EQ(lite.find(piece), std::string::npos) << s.name << ": '" << piece << "' in " << lite;
  }
}

// What each dialect must say, as each backend's server reads it.
TEST(Dialect, ThePiecesThatDifferAreEachBackendsOwn) {
  // Each expected text is a piece to be found somewhere in the built SQL, not the whole of it.
  // Where both must say the same, as for the composite key, the two pieces are equal.
  struct Case {
    std::string what;
    std::function<std::string(const Dialect&)> build;
    std::string sqlite;    // held by the SQLite text
    std::string postgres;  // held by the PostgreSQL text
  };
  const auto schema = [](const Dialect& d) {
    std::string all;
    for (const std::string& s : sql::create_schema(d)) all += s + ";\n";
    return all;
  };
  // Serves the cases on cut values. SQLite casts to a blob, so its substr counts bytes: a 50-byte
  // EMPLEADO comes back as its first 41. PostgreSQL tests the length in bytes, but its left()
  // counts characters. A number column needs a cut only in SQLite, where a REAL column can still
  // hold text.
  const auto find_msp = [](const Dialect& d) { return sql::find(d, Table::MSP).sql; };
  // Some conditions here are easy to break. Registering a setting compares trimmed names, since a
  // unique key alone would let in one that differs by trailing blanks. In the paging, a third
  // parameter of 1 includes the start key itself; otherwise rows begin strictly after it. The
  // PostgreSQL query for passed-over keys needs its coalesce: for a null key the length test gives
  // null, NOT null is still null, and the row would be left out instead of listed.
  const Case cases[] = {
      // Types, keys and the one reference.
      {"a text key", schema, "N_PRESTAMO TEXT NOT NULL PRIMARY KEY",
       "N_PRESTAMO TEXT COLLATE \"C\" NOT NULL PRIMARY KEY"},
      {"a real", schema, "VALOR REAL,", "VALOR DOUBLE PRECISION,"},
      {"a long", schema, "PLAZO INTEGER,", "PLAZO BIGINT,"},
      {"a date", schema, "F_INICIO TEXT,", "F_INICIO DATE,"},
      {"a numbered key", schema, "RRU (ID INTEGER PRIMARY KEY, ", "RRU (ID BIGSERIAL PRIMARY KEY, "},
      {"the loan's type", schema, "TIPO TEXT REFERENCES CMP(CODIGO), ", "TIPO TEXT COLLATE \"C\", "},
      {"a composite key", schema, ", PRIMARY KEY (CONCEPTO, NOMBRE))", ", PRIMARY KEY (CONCEPTO, NOMBRE))"},
      {"the trimmed-key index", schema,
       "CREATE INDEX IF NOT EXISTS MSP_RTRIM_KEY ON MSP (rtrim(N_PRESTAMO), N_PRESTAMO)",
       "CREATE INDEX IF NOT EXISTS MSP_RTRIM_KEY ON MSP (rtrim(N_PRESTAMO), N_PRESTAMO)"},
      // Upgrades of an earlier store.
      {"RRU.RUN_ID", [](const Dialect& d) { return sql::add_trace_run_column(d); },
       "ALTER TABLE RRU ADD COLUMN RUN_ID INTEGER", "ALTER TABLE RRU ADD COLUMN IF NOT EXISTS RUN_ID BIGINT"},
      {"RUNS.SHARD", [](const Dialect& d) { return sql::add_run_shard_column(d); },
       "ALTER TABLE RUNS ADD COLUMN SHARD TEXT",
       "ALTER TABLE RUNS ADD COLUMN IF NOT EXISTS SHARD TEXT COLLATE \"C\""},
      {"RUNS.PERIOD_END", [](const Dialect& d) { return sql::add_run_column(d, "PERIOD_END"); },
       "ALTER TABLE RUNS ADD COLUMN PERIOD_END TEXT",
       "ALTER TABLE RUNS ADD COLUMN IF NOT EXISTS PERIOD_END TEXT COLLATE \"C\""},
      {"RUNS.PERIOD_DAYS", [](const Dialect& d) { return sql::add_run_column(d, "PERIOD_DAYS"); },
       "ALTER TABLE RUNS ADD COLUMN PERIOD_DAYS REAL",
       "ALTER TABLE RUNS ADD COLUMN IF NOT EXISTS PERIOD_DAYS DOUBLE PRECISION"},
      // Settings and the installment.
      {"registering a setting", [](const Dialect& d) { return sql::register_setting(d).sql; },
       "INSERT OR IGNORE INTO VSV (NOMBRE, VALOR, DESCRIPCION, TIPO) SELECT ?1, ?2, ?3, ?4 WHERE NOT "
       "EXISTS (SELECT 1 FROM VSV WHERE rtrim(NOMBRE) = ?5)",
       "INSERT INTO VSV (NOMBRE, VALOR, DESCRIPCION, TIPO) SELECT $1, $2, $3, $4 WHERE NOT EXISTS "
       "(SELECT 1 FROM VSV WHERE rtrim(NOMBRE) = $5) ON CONFLICT DO NOTHING"},
      {"the installment", [](const Dialect& d) { return sql::rewrite_loan(d).sql; },
       "UPDATE MSP SET CUOTA = ?2 WHERE N_PRESTAMO = ?1", "UPDATE MSP SET CUOTA = $2 WHERE N_PRESTAMO = $1"},
      {"a balance", [](const Dialect& d) { return sql::balance(d).sql; },
       "SELECT SALDO FROM SALDO WHERE rtrim(N_PRESTAMO) = ?1 AND rtrim(CONCEPTO) = ?2 ORDER BY "
       "SALDO.N_PRESTAMO, SALDO.CONCEPTO LIMIT 1",
       "SELECT SALDO FROM SALDO WHERE rtrim(N_PRESTAMO) = $1 AND rtrim(CONCEPTO) = $2 ORDER BY "
       "SALDO.N_PRESTAMO, SALDO.CONCEPTO LIMIT 1"},
      // Values cut to their limit in bytes.
      {"a text cut", find_msp,
       "CASE WHEN length(CAST(EMPLEADO AS BLOB)) >= 41 THEN substr(CAST(EMPLEADO AS BLOB), 1, 41) ELSE "
       "EMPLEADO END",
       "CASE WHEN octet_length(EMPLEADO::text) >= 41 THEN left(EMPLEADO::text, 41) ELSE EMPLEADO::text END"},
      {"a number column", find_msp,
       "CASE WHEN typeof(VALOR) IN ('text', 'blob') AND length(CAST(VALOR AS BLOB)) >= 41", ", VALOR, "},
      {"the paging's keys", [](const Dialect& d) { return sql::rows_after(d, Table::MSP).sql; },
       "WHERE (typeof(N_PRESTAMO) = 'text' AND length(CAST(N_PRESTAMO AS BLOB)) <= 40) AND N_PRESTAMO >= ?1 "
       "AND (N_PRESTAMO > ?1 OR ?3 = 1) ORDER BY MSP.N_PRESTAMO LIMIT ?2",
       "WHERE octet_length(N_PRESTAMO::text) <= 40 AND N_PRESTAMO >= $1 AND (N_PRESTAMO > $1 OR $3 = 1) "
       "ORDER BY MSP.N_PRESTAMO LIMIT $2"},
      {"the keys it passes over", [](const Dialect& d) { return sql::unpageable_keys(d, Table::MSP).sql; },
       "SELECT typeof(N_PRESTAMO), substr(CAST(N_PRESTAMO AS BLOB), 1, 81), length(CAST(N_PRESTAMO AS "
       "BLOB)) FROM MSP WHERE NOT ((typeof(",
       "SELECT CASE WHEN N_PRESTAMO IS NULL THEN 'null' ELSE 'text' END, left(N_PRESTAMO::text, 81), "
       "octet_length(N_PRESTAMO::text) FROM MSP WHERE NOT coalesce(octet_length(N_PRESTAMO::text) <= 40, "
       "false)"},
      // The ledger check.
      {"a ledger row that may not fit", [](const Dialect& d) { return sql::ledger_suspect(d); },
       "length(CAST(REFERENCIA AS BLOB)) > ?1 OR instr(CAST(REFERENCIA AS BLOB), x'00') > 0 OR (VALOR IS "
       "NOT NULL AND NOT (VALOR + 0.0 = VALOR AND abs(VALOR) < ?2)) OR (ABONADO IS NOT NULL AND NOT "
       "(ABONADO + 0.0 = ABONADO AND abs(ABONADO) < ?2))",
       "octet_length(REFERENCIA::text) > $1 OR NOT abs(VALOR) < $2 OR NOT abs(ABONADO) < $2"},
      {"the index of those rows, at the record's limits",
       [](const Dialect& d) { return sql::create_ledger_suspect_index(d); },
       "CREATE INDEX IF NOT EXISTS LIB_SUSPECT ON LIB ((0)) WHERE length(CAST(REFERENCIA AS BLOB)) > 60 OR "
       "instr(CAST(REFERENCIA AS BLOB), x'00') > 0 OR (VALOR IS NOT NULL AND NOT (VALOR + 0.0 = VALOR AND "
       "abs(VALOR) < 1000000000000000.0)) OR (ABONADO IS NOT NULL AND NOT (ABONADO + 0.0 = ABONADO AND "
       "abs(ABONADO) < 1000000000000000.0))",
       "CREATE INDEX IF NOT EXISTS LIB_SUSPECT ON LIB ((0)) WHERE octet_length(REFERENCIA::text) > 60 OR NOT "
       "abs(VALOR) < 1000000000000000.0 OR NOT abs(ABONADO) < 1000000000000000.0"},
  };
  // Both dialects are checked for each case, and a miss prints the full text built, so the changed
  // wording can be read off the failure.
  for (const Case& c : cases) {
    const std::string lite = c.build(kSqlite);
    const std::string pg = c.build(kPostgres);
    EXPECT_NE(lite.find(c.sqlite), std::string::npos)
        << c.what << ": expected " << c.sqlite << "\n  got " << lite;
    EXPECT_NE(pg.find(c.postgres), std::string::npos)
        << c.what << ": expected " << c.postgres << "\n  got " << pg;
  }
}

// A planner reads a partial index only for a condition it can tell implies
// the index's: the query at the index's limits has its condition word for
// word, and the ledger check's own at those limits.
TEST(Dialect, TheIndexedLedgerQueryHasTheConditionOfItsIndex) {
  for (const Dialect* d : {&kSqlite, &kPostgres}) {
    const std::string index = sql::create_ledger_suspect_index(*d);
    const std::string query = sql::indexed_ledger_suspects(*d);
    // The 7 is the length of " WHERE " with both blanks, so the condition starts at its first word
    // and runs to the end of the index statement.
    const std::string condition = index.substr(index.find(" WHERE ") + 7);
    EXPECT_EQ(query, sql::scan(*d, Table::LIB) + " WHERE " + condition);
    // The condition picks out numbers that are not finite or too large, and leaves nulls alone. In
    // PostgreSQL, NaN sorts above every number, so "abs(VALOR) < $2" is false and NOT makes it
    // true, while a null stays null and is not selected. SQLite also has to refuse text in a
    // number column: 'abc' + 0.0 is 0.0, which does not equal 'abc'.
    std::string at_limits = sql::ledger_suspect(*d);
    // Puts the limits in place of the markers, so "octet_length(REFERENCIA::text) > $1" becomes ">
    // 60". The second marker occurs twice, once each for VALOR and ABONADO, hence the inner loop;
    // it ends because neither literal contains a marker.
    for (const auto& [marker, literal] : {std::pair<std::string, std::string>{sql::parameter(*d, 1), "60"},
                                          {sql::parameter(*d, 2), "1000000000000000.0"}})
      for (auto at = at_limits.find(marker); at != std::string::npos; at = at_limits.find(marker))
        at_limits.replace(at, marker.size(), literal);
    EXPECT_EQ(condition, at_limits) << index;
    // Ties the literals above to the limits in the code: changing kLedgerLimits fails here until
    // the values in this test are changed too.
    EXPECT_EQ(store::kLedgerLimits, (store::LedgerLimits{60, 1e15}));
  }
}

// A failure reads as store, action, then the driver's message, joined by colons. The action may be
// a Doing, whose two parts are joined by a blank, or plain text. The store's name is passed on as
// given, with its masked password left masked. An empty code drops the brackets as well, giving
// "Statement failed" and not "Statement failed ()".
TEST(Dialect, FailuresAreWordedTheSameWayByEveryBackend) {
  struct Case {
    std::string got;
    std::string expected;
  };
  const Case cases[] = {
      {failure_message("/tmp/s.db", Doing("reading", "SALDO"), "no such table: SALDO"),
       "/tmp/s.db: reading SALDO: no such table: SALDO"},
      {failure_message("postgresql://u:***@h/db", "committing", "server closed the connection"),
       "postgresql://u:***@h/db: committing: server closed the connection"},
      {open_failure_message("/tmp/s.db", "unable to open database file"),
       "cannot open store /tmp/s.db: unable to open database file"},
      {statement_failed_text("SQLITE_ERROR"), "Statement failed (SQLITE_ERROR)"},
      {statement_failed_text("SQLSTATE 42P01"), "Statement failed (SQLSTATE 42P01)"},
      {statement_failed_text(""), "Statement failed"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

}  // namespace
}  // namespace zarvo::store
