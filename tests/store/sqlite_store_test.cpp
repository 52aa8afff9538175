// The SQLite store's own machinery: opening files, its pragmas, its query
// plans, its error texts, its lazily stepped results. What every backend
// does alike is in store_conformance_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "store/schema.h"
#include "store/sql/statements.h"
#include "store/sqlite/sqlite_sql.h"
#include "store/sqlite/sqlite_store.h"
#include "store/store.h"
#include "tests/store/store_factories.h"
#include "tests/store/store_test_values.h"

namespace zarvo::store {
namespace {

using test_support::show;
using test_support::TempDir;

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The rows of a pass-through statement that must work, as Rows.
std::vector<Row> query(Connection& db, const std::string& sql) {
  auto result = db.pass_through(sql);
  EXPECT_EQ(result->error_text(), "") << sql << ": " << result->driver_error();
  std::vector<Row> rows;
  while (result->next()) {
    Row row;
    for (std::size_t i = 0; i < result->column_count(); ++i) row.push_back(result->value(i));
    rows.push_back(std::move(row));
  }
  return rows;
}

class SqliteStore : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.emplace();
    db_ = open_sqlite(path(), true);
    db_->create_schema();
  }
  void TearDown() override {
    db_.reset();
    dir_.reset();
  }

  std::string path() const { return dir_->file("store.db"); }

  std::optional<TempDir> dir_;
  std::unique_ptr<Connection> db_;
};

// ---- opening ---------------------------------------------------------------------

TEST_F(SqliteStore, OpenNamesWhatItCannotUse) {
  struct Case {
    std::string what;
    std::function<std::string(const TempDir&)> path;  // makes what the case needs
    bool create;
    std::string message_start;
  };
  const Case cases[] = {
      {"a missing file", [](const TempDir& d) { return d.file("missing.db"); }, false, "no store at "},
      {"a missing directory", [](const TempDir& d) { return d.file("no/such/dir.db"); }, true,
       "cannot open store "},
      {"a directory", [](const TempDir& d) { return d.path().string(); }, false, "cannot open store "},
      {"a file that is not a database",
       [](const TempDir& d) {
         std::ofstream(d.file("notes.txt")) << "this is no database, just some text\n";
         return d.file("notes.txt");
       },
       false, "cannot open store "},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = c.path(dir);
    const bool existed = std::filesystem::exists(path);
    try {
      open_sqlite(path, c.create);
      ADD_FAILURE() << c.what << ": opened";
    } catch (const StoreError& error) {
      const std::string message = error.what();
      EXPECT_TRUE(message.starts_with(c.message_start + path + ": ")) << c.what << ": " << message;
    }
    EXPECT_EQ(std::filesystem::exists(path), existed) << c.what << ": left a file behind";
  }
  EXPECT_THROW(open_sqlite("", true), StoreError);
}

// ---- the ledger check ---------------------------------------------------------------

// Suspects are found by bytes, whatever the bytes are, and the scan in
// pieces covers rowids at both ends of the 64-bit range once each.
TEST_F(SqliteStore, LedgerSuspectsByBytesAtEveryRowid) {
  struct Case {
    std::string rowid;
    std::string referencia;  // SQL text of the value
    bool suspect;
  };
  const Case cases[] = {
      {"-9223372036854775808", "'R'", false},
      {"-9223372036854775807", "CAST(x'" + std::string(400, '8') + "' AS TEXT)", true},
      {"-1", "CAST(x'" + std::string(122, 'f') + "' AS TEXT)", true},  // 61 bytes, no character
      {"0", "CAST(x'" + std::string(120, '8') + "' AS TEXT)", false},  // 60 bytes fit
      {"1", "'" + std::string(61, 'R') + "'", true},
      {"4611686018427387904", "CAST(x'c3" + std::string(198, '8') + "' AS TEXT)", true},
      {"9223372036854775806", "'R'", false},
      {"9223372036854775807", "CAST(x'" + std::string(200, 'a') + "' AS TEXT)", true},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    query(*db_,
          "INSERT INTO LIB (rowid, EMPLEADO, N_PRESTAMO, FECHA, REFERENCIA, VALOR, ABONADO) "
          "VALUES (" +
              cases[i].rowid + ", 'E1', 'L" + std::to_string(i) + "', '2021-01-05', " + cases[i].referencia +
              ", 1.0, 0.0)");
  for (std::size_t parts : {1, 2, 3, 7, 16}) {
    std::map<std::string, int> handed;
    for (std::size_t part = 0; part < parts; ++part)
      db_->scan_ledger_suspects_part(part, parts, 60, 1e15,
                                     [&](const Row& row) { ++handed[std::get<std::string>(row.at(1))]; });
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const std::string loan = std::string("L").append(std::to_string(i));
      if (cases[i].suspect)
        EXPECT_EQ(handed[loan], 1) << "rowid " << cases[i].rowid << ", in " << parts << " pieces";
      else
        EXPECT_LE(handed[loan], 1) << "rowid " << cases[i].rowid << ", in " << parts << " pieces";
    }
  }
}

TEST_F(SqliteStore, ReopenedFileHoldsWhatWasWritten) {
  db_->insert(Table::TNM, {"Q1", 30.0, 1.0, 360.0});
  EXPECT_EQ(db_->display_name(), path());
  EXPECT_EQ(db_->backend(), "sqlite");
  db_.reset();
  auto again = open(path());  // the store's own open(): a path is SQLite
  EXPECT_EQ(again->backend(), "sqlite");
  EXPECT_TRUE(again->has_schema());
  EXPECT_EQ(again->find(Table::TNM, "Q1"), std::optional<Row>(Row{"Q1", 30.0, 1.0, 360.0}));
}

// WAL and the busy timeout are what let connections on several threads
// share the file; an in-memory store has no file to share.
TEST_F(SqliteStore, EveryConnectionIsSetUpForThreads) {
  struct Case {
    std::string pragma;
    Value file;
    Value memory;
  };
  const Case cases[] = {
      {"journal_mode", "wal", "memory"},
      {"synchronous", std::int64_t{1}, std::int64_t{1}},  // NORMAL
      {"busy_timeout", std::int64_t{30000}, std::int64_t{30000}},
  };
  auto second = open_sqlite(path(), false);
  auto memory = open_sqlite(":memory:", false);
  for (const Case& c : cases) {
    const std::string sql = "PRAGMA " + c.pragma;
    EXPECT_EQ(query(*second, sql), std::vector<Row>{{c.file}}) << c.pragma;
    EXPECT_EQ(query(*memory, sql), std::vector<Row>{{c.memory}}) << c.pragma << " in memory";
  }
}

// ---- query plans -------------------------------------------------------------------------

// A lookup on a trimmed key must search an expression index, not scan the
// table nor sort what it found: balances and settings are read once per
// loan, and a sort opens a temporary B-tree every time.
TEST_F(SqliteStore, LookupsSearchAnIndex) {
  struct Case {
    std::string what;
    std::string sql;
    std::string index;
    bool covering = false;  // the index alone answers: no table row is read
  };
  const Case cases[] = {
      {"balance", sql::balance(sqlite_sql::kDialect).sql, "SALDO_RTRIM_KEY"},
      {"concept setting", sql::concept_setting(sqlite_sql::kDialect).sql, "CPTVAR_RTRIM_KEY"},
      {"setting", sql::setting(sqlite_sql::kDialect).sql, "VSV_RTRIM_KEY"},
      {"registering a setting", sql::register_setting(sqlite_sql::kDialect).sql, "VSV_RTRIM_KEY"},
      {"find TNM", sql::find(sqlite_sql::kDialect, Table::TNM).sql, "TNM_RTRIM_KEY"},
      {"find CPR", sql::find(sqlite_sql::kDialect, Table::CPR).sql, "CPR_RTRIM_KEY"},
      {"find CMP", sql::find(sqlite_sql::kDialect, Table::CMP).sql, "CMP_RTRIM_KEY"},
      {"find MSP", sql::find(sqlite_sql::kDialect, Table::MSP).sql, "MSP_RTRIM_KEY"},
      {"rows after", sql::rows_after(sqlite_sql::kDialect, Table::MSP).sql, "sqlite_autoindex_MSP_1"},
      {"keys after", sql::keys_after(sqlite_sql::kDialect, Table::MSP).sql, "sqlite_autoindex_MSP_1", true},
      {"rows between", sql::rows_between(sqlite_sql::kDialect, Table::MSP).sql, "sqlite_autoindex_MSP_1"},
      {"rewrite loan", sql::rewrite_loan(sqlite_sql::kDialect).sql, "sqlite_autoindex_MSP_1"},
      // The ledger statement as the module words it.
      {"ledger",
       "Select * from LIB  WHERE  LIB.EMPLEADO = 'E1' AND  LIB.N_PRESTAMO = 'P1' "
       "ORDER BY LIB.FECHA",
       "LIB_EMPLEADO_N_PRESTAMO_FECHA"},
      // A claim's reads: each one range of an index, walked in the order asked for.
      {"claim balances", sqlite_sql::claim_balances(), "SALDO_RTRIM_KEY"},
      {"claim loans", sqlite_sql::claim_ledgers(), "sqlite_autoindex_MSP_1"},
      {"claim ledger rows", sqlite_sql::claim_ledgers(), "LIB_EMPLEADO_N_PRESTAMO_FECHA"},
  };
  for (const Case& c : cases) {
    bool uses_index = false;
    std::string plan;
    for (const Row& step : query(*db_, "EXPLAIN QUERY PLAN " + c.sql)) {
      const std::string detail = std::get<std::string>(step.at(3));
      plan += detail + "\n";
      uses_index =
          uses_index || contains(detail, (c.covering ? "COVERING INDEX " : "INDEX ") + c.index + " ");
      // A SELECT of parameters alone reads a "constant row", no table.
      EXPECT_FALSE(detail.starts_with("SCAN ") && detail != "SCAN CONSTANT ROW") << c.what << " scans:\n"
                                                                                 << detail;
      EXPECT_FALSE(contains(detail, "TEMP B-TREE")) << c.what << " sorts:\n" << detail;
    }
    EXPECT_TRUE(uses_index) << c.what << " does not search " << c.index << ":\n" << plan;
  }
}

// The ledger check at the run's limits reads the index of suspect rows
// alone, sorting only what it holds into rowid order, and so runs as one
// piece; without that index, or at other limits, it scans the table in
// pieces as before.
TEST_F(SqliteStore, TheLedgerCheckReadsOnlyTheIndexOfSuspects) {
  bool uses_index = false;
  std::string plan;
  for (const Row& step : query(*db_, "EXPLAIN QUERY PLAN " + sqlite_sql::indexed_ledger_suspects())) {
    const std::string detail = std::get<std::string>(step.at(3));
    plan += detail + "\n";
    uses_index = uses_index || detail == "SCAN LIB USING INDEX LIB_SUSPECT";
    EXPECT_FALSE(detail.starts_with("SCAN ") && detail != "SCAN LIB USING INDEX LIB_SUSPECT") << "scans:\n"
                                                                                              << detail;
    EXPECT_FALSE(contains(detail, "TEMP B-TREE") && detail != "USE TEMP B-TREE FOR ORDER BY") << detail;
  }
  EXPECT_TRUE(uses_index) << "does not read LIB_SUSPECT:\n" << plan;

  struct Case {
    std::string what;
    std::size_t max_reference_bytes;
    double real_limit;
    std::size_t parts;
  };
  const Case cases[] = {
      {"the run's limits", 60, 1e15, 1},
      {"a longer reference", 61, 1e15, 8},
      {"a lower limit", 60, 1e14, 8},
  };
  for (const Case& c : cases)
    EXPECT_EQ(db_->ledger_suspect_parts(8, c.max_reference_bytes, c.real_limit), c.parts) << c.what;
  query(*db_, "DROP INDEX LIB_SUSPECT");
  EXPECT_EQ(db_->ledger_suspect_parts(8, 60, 1e15), 8u) << "without the index";
  // An index of that name on other rows is not the one the check reads.
  query(*db_, "CREATE INDEX LIB_SUSPECT ON LIB ((0)) WHERE VALOR > 0");
  EXPECT_EQ(db_->ledger_suspect_parts(8, 60, 1e15), 8u) << "with another index of its name";
}

// A store that an earlier init made has the index of the clipped key
// alone: lookups still answer the same there, and init again replaces it
// with the index that sorts nothing.
TEST_F(SqliteStore, InitAgainBringsAnEarlierStoresIndexesUpToDate) {
  const std::vector<std::string> tables = {"TNM", "CPR", "CMP", "MSP", "VSV", "CPTVAR", "SALDO"};
  for (const std::string& table : tables) query(*db_, "DROP INDEX " + table + "_RTRIM_KEY");
  query(*db_, "CREATE INDEX SALDO_RTRIM ON SALDO (rtrim(N_PRESTAMO), rtrim(CONCEPTO))");
  query(*db_, "CREATE INDEX TNM_RTRIM ON TNM (rtrim(CODIGO))");
  db_->insert(Table::TNM, {"K  ", 1.0, 1.0, 1.0});
  db_->insert(Table::TNM, {"K", 2.0, 2.0, 2.0});
  db_->insert(Table::SALDO, {"L1 ", "CAP", 1.0});
  db_->insert(Table::SALDO, {"L1", "CAP", 2.0});
  const auto answers = [&] {
    EXPECT_EQ(db_->find(Table::TNM, "K "), std::optional<Row>(Row{"K", 2.0, 2.0, 2.0}));
    EXPECT_EQ(db_->balance("L1  ", "CAP"), std::optional<double>(2.0));
  };
  answers();
  db_->create_schema();
  answers();
  std::vector<Row> expected;
  for (const std::string& table : tables) expected.push_back({table + "_RTRIM_KEY"});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(query(*db_,
                  "SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE "
                  "'%RTRIM%' ORDER BY name"),
            expected);
}

// ---- pass-through --------------------------------------------------------------------------

TEST_F(SqliteStore, FailingStatementCarriesSqlitesTexts) {
  db_->insert(Table::TNM, {"Q1", 30.0, 1.0, 360.0});
  struct Case {
    std::string what;
    std::string setup;
    std::string sql;
    std::string error_text;
    std::string driver_error;
  };
  const Case cases[] = {
      {"a table that is gone", "DROP TABLE LIB", "SELECT * FROM LIB", "Statement failed (SQLITE_ERROR)",
       "no such table: LIB"},
      {"a syntax error", "", "SELEC 1", "Statement failed (SQLITE_ERROR)", "near \"SELEC\": syntax error"},
      {"a key that is there", "", "INSERT INTO TNM (CODIGO) VALUES ('Q1')",
       "Statement failed (SQLITE_CONSTRAINT_PRIMARYKEY)", "UNIQUE constraint failed: TNM.CODIGO"},
      // Only the first statement would run, so none does.
      {"two statements", "", "INSERT INTO TNM (CODIGO) VALUES ('Q2'); DROP TABLE MSP",
       "Statement failed (SQLITE_MISUSE)", "more than one SQL statement"},
  };
  for (const Case& c : cases) {
    if (!c.setup.empty()) query(*db_, c.setup);
    auto result = db_->pass_through(c.sql);
    EXPECT_EQ(result->error_text(), c.error_text) << c.what;
    EXPECT_TRUE(contains(result->driver_error(), c.driver_error)) << c.what << ": " << result->driver_error();
    EXPECT_FALSE(result->next()) << c.what;
  }
  EXPECT_EQ(db_->find(Table::TNM, "Q2"), std::nullopt) << "the refused text did not run";
  EXPECT_EQ(query(*db_, "SELECT count(*) FROM MSP"), std::vector<Row>{{std::int64_t{0}}});
  // A statement may end in a semicolon and a comment.
  EXPECT_EQ(query(*db_, "SELECT 1; -- done"), std::vector<Row>{{std::int64_t{1}}});
}

TEST_F(SqliteStore, FailureMidwayEndsTheRows) {
  // abs() of the smallest integer overflows: on the third row only.
  auto result = db_->pass_through(
      "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 5) "
      "SELECT CASE WHEN x = 3 THEN abs(-9223372036854775807 - 1) ELSE x END AS v FROM n");
  EXPECT_EQ(result->error_text(), "") << "the first row came";
  std::vector<Value> got;
  while (result->next()) got.push_back(result->value(0));
  EXPECT_EQ(got, (std::vector<Value>{std::int64_t{1}, std::int64_t{2}}));
  EXPECT_EQ(result->error_text(), "Statement failed (SQLITE_ERROR)");
  EXPECT_EQ(result->driver_error(), "integer overflow");
  EXPECT_EQ(result->value(0), Value());
  EXPECT_FALSE(result->next());
}

TEST_F(SqliteStore, ResultsOfOneConnectionReadInTurn) {
  for (const char* key : {"A", "B", "C"}) db_->insert(Table::TNM, {key, 1.0, 2.0, 3.0});
  auto up = db_->pass_through("SELECT CODIGO, FACTOR FROM TNM ORDER BY CODIGO");
  auto down = db_->pass_through("SELECT CODIGO, 'x' || CODIGO AS tag FROM TNM ORDER BY CODIGO DESC");
  std::string order;
  while (true) {
    const bool a = up->next();
    const bool b = down->next();
    if (!a && !b) break;
    if (a) order += std::get<std::string>(up->value(0));
    if (b) order += std::get<std::string>(down->value(1));
    // Lookups and writes through the same connection in between.
    EXPECT_TRUE(db_->find(Table::TNM, "B").has_value());
    EXPECT_TRUE(db_->append_trace(order));
  }
  EXPECT_EQ(order, "AxCBxBCxA");
  EXPECT_EQ(up->column_name(1), "FACTOR");
  EXPECT_EQ(down->column_name(1), "tag");
  EXPECT_EQ(query(*db_, "SELECT count(*) FROM RRU"), std::vector<Row>{{std::int64_t{3}}});
}

// An unfinished Result keeps its read snapshot; once another connection has
// written, this connection cannot write on top of that snapshot. The error
// says so, and finishing the Result clears the way.
TEST_F(SqliteStore, WriteBehindAnUnfinishedReadFailsClearly) {
  for (const char* text : {"uno", "dos"}) db_->append_trace(text);
  auto other = open_sqlite(path(), false);
  auto rows = db_->pass_through("SELECT TEXTO FROM RRU ORDER BY ID");
  ASSERT_TRUE(rows->next());
  EXPECT_TRUE(other->append_trace("tres"));
  try {
    db_->append_trace("cuatro");
    ADD_FAILURE() << "wrote on a stale snapshot";
  } catch (const StoreError& error) {
    EXPECT_TRUE(contains(error.what(), "rows of an earlier read open")) << error.what();
  }
  rows.reset();
  EXPECT_TRUE(db_->append_trace("cuatro"));
  EXPECT_EQ(query(*other, "SELECT group_concat(TEXTO, ' ') FROM (SELECT TEXTO FROM RRU ORDER BY ID)"),
            std::vector<Row>{{"uno dos tres cuatro"}});
}

// ---- a claim's reads --------------------------------------------------------------------------

// A claim's balances and ledger rows come from its two reads, not from a
// statement each: once the reader's transaction is gone, they still give
// what its snapshot held, while what the claim did not read (a statement
// naming another employee than the loan's row, a loan outside the claim,
// keys not asked) is read when asked and sees the writes since. Where the
// ledger index is not the schema's, no ledger statement is answered ahead.
TEST_F(SqliteStore, AClaimIsAnsweredFromItsReads) {
  struct Case {
    std::string what;
    std::string sql;     // run on the reader before the claim
    bool ledgers_ahead;  // whether the claim's statements are answered from its read
  };
  const Case cases[] = {
      {"the schema's indexes", "", true},
      {"a ledger index of another order",
       "DROP INDEX LIB_EMPLEADO_N_PRESTAMO_FECHA; "
       "CREATE INDEX LIB_EMPLEADO_N_PRESTAMO_FECHA ON LIB (EMPLEADO, N_PRESTAMO, FECHA DESC)",
       false},
  };
  const auto statement = [](const std::string& empleado, const std::string& loan) {
    return "Select * from LIB  WHERE  LIB.EMPLEADO = '" + empleado + "' AND  LIB.N_PRESTAMO = '" + loan +
           "' ORDER BY LIB.FECHA";
  };
  const auto count_of = [](Connection& db, const std::string& sql) {
    auto result = db.pass_through(sql);
    EXPECT_EQ(result->error_text(), "") << sql << ": " << result->driver_error();
    std::size_t rows = 0;
    while (result->next()) ++rows;
    return rows;
  };
  for (const Case& c : cases) {
    db_.reset();
    dir_.emplace();
    db_ = open_sqlite(path(), true);
    db_->create_schema();
    if (!c.sql.empty())
      for (std::size_t from = 0; from < c.sql.size();) {
        const std::size_t end = std::min(c.sql.find("; ", from), c.sql.size());
        query(*db_, c.sql.substr(from, end - from));
        from = end + 2;
      }
    for (const char* loan : {"L1", "L2", "L3"}) {
      Row row(schema_of(Table::MSP).columns.size());
      row[0] = loan;
      row[1] = "E" + std::string(loan).substr(1);
      db_->insert(Table::MSP, row);
      db_->insert(Table::LIB, {row[1], loan, "2024-01-01", "first", 1.0, 0.0});
      db_->insert(Table::LIB, {"E9", loan, "2024-01-01", "someone else's", 1.0, 0.0});
      db_->insert(Table::SALDO, {loan, "CUO", 10.0});
    }
    auto reader = open_sqlite(path(), false);
    ASSERT_TRUE(reader->begin_snapshot());
    RunData::ReadAhead ahead;
    ahead.balances = {{"L1", "CUO"}, {"L2 ", "CUO"}};
    ahead.statements = {statement("E1", "L1"), statement("E9", "L2")};
    ahead.ledgers = {{"L1", "E1", "L1"}, {"L2", "E9", "L2"}};
    reader->prefetch(ahead);
    query(*reader, "COMMIT");
    for (const char* loan : {"L1", "L2", "L3"}) {
      db_->insert(Table::LIB, {"E" + std::string(loan).substr(1), loan, "2024-01-02", "later", 1.0, 0.0});
      db_->insert(Table::LIB, {"E9", loan, "2024-01-02", "later", 1.0, 0.0});
    }
    query(*db_, "UPDATE SALDO SET SALDO = 11");
    EXPECT_EQ(reader->balance("L1", "CUO"), std::optional<double>(10.0)) << c.what;
    EXPECT_EQ(reader->balance("L2", "CUO"), std::optional<double>(10.0)) << c.what;
    EXPECT_EQ(reader->balance("L3", "CUO"), std::optional<double>(11.0)) << c.what << ": not asked";
    EXPECT_EQ(count_of(*reader, statement("E1", "L1")), c.ledgers_ahead ? 1u : 2u) << c.what;
    EXPECT_EQ(count_of(*reader, statement("E1", "L1")), 2u) << c.what << ": an answer goes once";
    EXPECT_EQ(count_of(*reader, statement("E9", "L2")), 2u) << c.what << ": not the loan's employee";
    EXPECT_EQ(count_of(*reader, statement("E3", "L3")), 2u) << c.what << ": not claimed";
    reader.reset();
    db_.reset();
  }
}

// A claim whose loans lie far apart, with many others between them, is not
// read as a range (that would read every loan between): its balances and
// statements are read as they are asked, and see what was committed since.
TEST_F(SqliteStore, AClaimOfLoansFarApartIsReadAsAsked) {
  struct Case {
    std::string what;
    int between;      // loans stored between the two claimed
    bool read_ahead;  // whether the claim's answers come from its reads
  };
  const Case cases[] = {
      {"neighbours", 0, true},
      {"a hundred loans apart", 100, true},
      {"ten thousand loans apart", 10000, false},
  };
  const auto statement = [](const std::string& loan) {
    return "Select * from LIB  WHERE  LIB.EMPLEADO = 'E' AND  LIB.N_PRESTAMO = '" + loan +
           "' ORDER BY LIB.FECHA";
  };
  for (const Case& c : cases) {
    db_.reset();
    dir_.emplace();
    db_ = open_sqlite(path(), true);
    db_->create_schema();
    const auto key = [](int i) {
      std::string text = std::to_string(100000 + i);
      return "L" + text;
    };
    const std::string first = key(0), last = key(c.between + 1);
    db_->begin();
    for (int i = 0; i <= c.between + 1; ++i) {
      Row row(schema_of(Table::MSP).columns.size());
      row[0] = key(i);
      row[1] = "E";
      db_->insert(Table::MSP, row);
      db_->insert(Table::LIB, {"E", key(i), "2024-01-01", "first", 1.0, 0.0});
      db_->insert(Table::SALDO, {key(i), "CUO", 10.0});
    }
    db_->commit();
    auto reader = open_sqlite(path(), false);
    ASSERT_TRUE(reader->begin_snapshot());
    RunData::ReadAhead ahead;
    ahead.balances = {{first, "CUO"}, {last, "CUO"}};
    ahead.statements = {statement(first), statement(last)};
    ahead.ledgers = {{first, "E", first}, {last, "E", last}};
    reader->prefetch(ahead);
    query(*reader, "COMMIT");
    for (const std::string& loan : {first, last})
      db_->insert(Table::LIB, {"E", loan, "2024-01-02", "later", 1.0, 0.0});
    query(*db_, "UPDATE SALDO SET SALDO = 11");
    const std::optional<double> expected_balance(c.read_ahead ? 10.0 : 11.0);
    const std::size_t expected_rows = c.read_ahead ? 1 : 2;
    for (const std::string& loan : {first, last}) {
      EXPECT_EQ(reader->balance(loan, "CUO"), expected_balance) << c.what << ": " << loan;
      EXPECT_EQ(query(*reader, statement(loan)).size(), expected_rows) << c.what << ": " << loan;
    }
    reader.reset();
  }
}

// ---- values ------------------------------------------------------------------------------------

// A store made by hand may hold a balance in a column without a type, where
// SQLite keeps any value as given.
TEST_F(SqliteStore, BalanceFromAnyStoredValue) {
  query(*db_, "DROP TABLE SALDO");
  query(*db_, "CREATE TABLE SALDO (N_PRESTAMO, CONCEPTO, SALDO)");
  struct Case {
    std::string stored;              // an SQL literal
    std::optional<double> expected;  // none: refused as no number
    std::string shown;               // the value the refusal names
  };
  const Case cases[] = {
      {"7", 7.0, ""},
      {"-2.5", -2.5, ""},
      {"'12.5'", 12.5, ""},
      {"'  -3 '", -3.0, ""},
      {"'+4.'", 4.0, ""},
      {"'.5'", 0.5, ""},
      {"NULL", 0.0, ""},
      // A text that is no number, like a blob, is no balance of 0.
      {"''", std::nullopt, "''"},
      {"'12abc'", std::nullopt, "'12abc'"},
      {"'1e3'", std::nullopt, "'1e3'"},
      {"'abc'", std::nullopt, "'abc'"},
      {"'21000,50'", std::nullopt, "'21000,50'"},
      {"'.'", std::nullopt, "'.'"},
      {"'--1'", std::nullopt, "'--1'"},
      {"'1.2.3'", std::nullopt, "'1.2.3'"},
      {"x'3132'", std::nullopt, "x'3132'"},
      {"' '", std::nullopt, "' '"},
      {"'" + std::string(100, '9') + "x'", std::nullopt, "'" + std::string(80, '9') + "...'"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string loan = std::string("L").append(std::to_string(++n));
    query(*db_, "INSERT INTO SALDO VALUES ('" + loan + "', 'CAP', " + c.stored + ")");
    std::optional<double> got;
    std::string refused;
    try {
      got = db_->balance(loan, "CAP");
    } catch (const store::BadValue& e) {
      refused = e.what();
    }
    if (c.expected) {
      EXPECT_EQ(got, c.expected) << "stored " << c.stored << ": expected " << *c.expected << ", got "
                                 << show(got) << refused;
    } else {
      EXPECT_EQ(refused, "field SALDO.SALDO value " + c.shown + ": not a number")
          << "stored " << c.stored << ", got " << show(got);
    }
  }
}

// A number column may hold any type: a text or a blob longer than the
// column's limit is read cut one byte past it, and a number, however many
// digits it takes to write, is read as the number it is.
TEST_F(SqliteStore, ANumberColumnHoldingAnyTypeIsReadAsStored) {
  struct Case {
    std::string column;
    std::string stored;  // an SQL literal
    Value expected;
  };
  const Case cases[] = {
      {"VALOR", "-2.2250738585072014e-308", -2.2250738585072014e-308},
      {"VALOR", "-1.7976931348623157e308", -1.7976931348623157e308},
      {"PLAZO", "-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"VALOR", "'" + std::string(100, 'T') + "'", std::string(41, 'T')},
      {"PLAZO", "x'" + std::string(200, '4') + "'", std::string(41, 'D')},
      {"VALOR", "'" + std::string(40, 'T') + "'", std::string(40, 'T')},
      {"PLAZO", "x'44'", std::string("D")},
      {"VALOR", "NULL", std::monostate{}},
  };
  query(*db_, "INSERT INTO MSP (N_PRESTAMO) VALUES ('L1')");
  for (const Case& c : cases) {
    query(*db_, "UPDATE MSP SET " + c.column + " = " + c.stored + " WHERE N_PRESTAMO = 'L1'");
    const std::size_t at = column_index(Table::MSP, c.column);
    const std::optional<Row> found = db_->find(Table::MSP, "L1");
    ASSERT_TRUE(found) << c.stored;
    EXPECT_EQ(found->at(at), c.expected) << c.column << " = " << c.stored << ": got " << show(found->at(at));
    const std::vector<Row> ranged = db_->rows_between(Table::MSP, "L1", "L1");
    ASSERT_EQ(ranged.size(), 1u) << c.stored;
    EXPECT_EQ(ranged[0].at(at), c.expected) << c.column << " = " << c.stored << " by range";
  }
}

// A lookup by trimmed key can match keys that differ in trailing blanks;
// the first in key order wins, whatever order they were written in.
TEST_F(SqliteStore, ShortestOfTrimmedKeysWins) {
  db_->insert(Table::TNM, {"K  ", 1.0, 1.0, 1.0});
  db_->insert(Table::TNM, {"K", 2.0, 2.0, 2.0});
  db_->insert(Table::SALDO, {"L1 ", "CAP", 1.0});
  db_->insert(Table::SALDO, {"L1", "CAP", 2.0});
  EXPECT_EQ(db_->find(Table::TNM, "K "), std::optional<Row>(Row{"K", 2.0, 2.0, 2.0}));
  EXPECT_EQ(db_->balance("L1  ", "CAP"), std::optional<double>(2.0));
}

TEST_F(SqliteStore, CallsTheInterfaceRulesOutAreRefused) {
  struct Case {
    std::string what;
    std::function<void(Connection&)> call;
  };
  const Case cases[] = {
      {"find in LIB", [](Connection& db) { db.find(Table::LIB, "E1"); }},
      {"find in SALDO", [](Connection& db) { db.find(Table::SALDO, "L1"); }},
      {"rows after in RRU", [](Connection& db) { db.rows_after(Table::RRU, "", 10); }},
      {"a short row",
       [](Connection& db) {
         db.insert(Table::TNM, {"Q1", 1.0});
       }},
  };
  for (const Case& c : cases) EXPECT_THROW(c.call(*db_), std::invalid_argument) << c.what;
  EXPECT_TRUE(query(*db_, "SELECT * FROM TNM").empty());
}

TEST_F(SqliteStore, StatementErrorsNameStoreAndTask) {
  query(*db_, "DROP TABLE SALDO");
  try {
    db_->balance("L1", "CAP");
    ADD_FAILURE() << "no StoreError";
  } catch (const StoreError& error) {
    EXPECT_EQ(std::string(error.what()), path() + ": reading SALDO: no such table: SALDO");
  }
  EXPECT_THROW(db_->commit(), StoreError) << "no transaction open";
}

}  // namespace
}  // namespace zarvo::store
