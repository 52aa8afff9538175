// The PostgreSQL store's own machinery: its session settings, its value
// types, its error texts, its transactions, and keeping passwords out of
// every message. What every backend does alike is in
// store_conformance_test.cpp. Runs on the server of ZARVO_TEST_PG_URL and
// is skipped without one.
#include "store/postgres/postgres_store.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "module/platform_interface.h"
#include "store/close_steps.h"
#include "store/postgres/postgres_sql.h"
#include "store/sql/close_statements.h"
#include "store/sql/statements.h"
#include "store/store.h"
#include "tests/store/store_factories.h"
#include "tests/store/store_test_values.h"

namespace zarvo::store {
namespace {

using test_support::postgres_test_url;
using test_support::PostgresTestStore;
using test_support::show;

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// `url` logging in as `user` with `password` (both URL-safe as given).
std::string with_login(const std::string& url, const std::string& user, const std::string& password) {
  const std::size_t authority = url.find("://") + 3;
  const std::size_t end = std::min(url.find_first_of("/?#", authority), url.size());
  const std::size_t at = url.rfind('@', end);
  const std::size_t host = at != std::string::npos && at >= authority ? at + 1 : authority;
  return url.substr(0, authority) + user + ":" + password + "@" + url.substr(host);
}

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class PostgresStore : public ::testing::Test {
 protected:
  void SetUp() override {
    if (postgres_test_url().empty()) GTEST_SKIP() << "ZARVO_TEST_PG_URL is not set";
    store_.emplace(postgres_test_url());
    db_ = store_->connect();
    db_->create_schema();
  }
  void TearDown() override {
    db_.reset();
    store_.reset();
  }

  // Runs a statement that must work.
  void must(Connection& db, const std::string& sql) {
    auto result = db.pass_through(sql);
    ASSERT_EQ(result->error_text(), "") << sql << ": " << result->driver_error();
  }

  std::optional<PostgresTestStore> store_;
  std::unique_ptr<Connection> db_;
};

// ---- values --------------------------------------------------------------------------------

TEST_F(PostgresStore, ValuesComeBackByTheirColumnType) {
  struct Case {
    std::string expression;
    Value expected;
  };
  const Case cases[] = {
      {"7::int2", std::int64_t{7}},
      {"-70000::int4", std::int64_t{-70000}},
      {"3000000000::int8", std::int64_t{3000000000}},
      {"1.5::float4", 1.5},
      {"0.1::float8", 0.1},
      {"'-Infinity'::float8", -HUGE_VAL},
      {"12.25::numeric", 12.25},
      {"'Infinity'::numeric", HUGE_VAL},
      {"DATE '2021-02-03'", "2021-02-03"},
      {"'x '::varchar", "x "},
      {"'t\xc3\xa9xto'::text", "t\xc3\xa9xto"},
      {"true", "t"},
      {"NULL", Value{}},
      {"NULL::int8", Value{}},
  };
  for (const Case& c : cases) {
    auto result = db_->pass_through("SELECT " + c.expression);
    ASSERT_EQ(result->error_text(), "") << c.expression << ": " << result->driver_error();
    ASSERT_TRUE(result->next()) << c.expression;
    const Value got = result->value(0);
    EXPECT_EQ(got, c.expected) << c.expression << ": expected " << show(c.expected) << ", got " << show(got);
  }
  for (const char* nan : {"'NaN'::float8", "'NaN'::numeric"}) {
    auto result = db_->pass_through(std::string("SELECT ") + nan);
    ASSERT_TRUE(result->next()) << nan;
    const Value got = result->value(0);
    EXPECT_TRUE(std::holds_alternative<double>(got) && std::isnan(std::get<double>(got)))
        << nan << ": got " << show(got);
  }
}

// Reals go and come back bit for bit; an empty date is no date, since a DATE
// cannot hold ''; a long beyond 32 bits is kept for the loader to report.
TEST_F(PostgresStore, RowsKeepTheirValuesExactly) {
  const double reals[] = {0.1,  1.0 / 3.0, 123456789.123456789, 5e-324, 1.7976931348623157e308,
                          -0.0, HUGE_VAL};
  for (std::size_t i = 0; i < std::size(reals); ++i)
    db_->insert(Table::TNM, {std::string("T").append(std::to_string(i)), reals[i], 0.0, 0.0});
  for (std::size_t i = 0; i < std::size(reals); ++i) {
    const auto row = db_->find(Table::TNM, std::string("T").append(std::to_string(i)));
    ASSERT_TRUE(row.has_value());
    const double got = std::get<double>(row->at(1));
    EXPECT_EQ(std::signbit(got), std::signbit(reals[i])) << reals[i];
    EXPECT_EQ(got, reals[i]) << show(Value(reals[i])) << " came back as " << show(Value(got));
  }

  db_->insert(Table::CPR, {"P1", "", std::monostate{}});
  EXPECT_EQ(db_->find(Table::CPR, "P1"), std::optional<Row>(Row{"P1", Value{}, Value{}}));

  Row loan = {"L1",
              "E1",
              "T",
              "2021-01-01",
              1.0,
              std::int64_t{5000000000},
              std::int64_t{1},
              "M",
              0.1,
              std::int64_t{0},
              std::int64_t{0},
              "",
              "",
              1.0,
              0.0,
              ""};
  db_->insert(Table::MSP, loan);
  const auto stored = db_->find(Table::MSP, "L1");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->at(column_index(Table::MSP, "PLAZO")), Value(std::int64_t{5000000000}));
  EXPECT_EQ(stored->at(column_index(Table::MSP, "F_ULT_DSCTO")), Value());
}

TEST_F(PostgresStore, ATextWithAZeroByteIsRefusedNotCut) {
  try {
    db_->insert(Table::TNM, {std::string("A\0B", 3), 1.0, 1.0, 1.0});
    ADD_FAILURE() << "stored";
  } catch (const StoreError& error) {
    EXPECT_TRUE(contains(error.what(), "inserting into TNM: a text holds a zero byte")) << error.what();
  }
  EXPECT_EQ(db_->find(Table::TNM, "A"), std::nullopt);
  auto refused = db_->pass_through(std::string("SELECT 1\0; DROP TABLE TNM", 25));
  EXPECT_EQ(refused->error_text(), "Statement refused");
  EXPECT_TRUE(db_->has_schema());
}

// ---- the server's texts ----------------------------------------------------------------------

TEST_F(PostgresStore, FailingStatementGivesTheServersText) {
  must(*db_, "DROP TABLE LIB");
  struct Case {
    std::string sql;
    std::string error_text;
    std::string driver_error;
  };
  const Case cases[] = {
      {"Select * from LIB  WHERE  LIB.EMPLEADO = 'E1' AND  LIB.N_PRESTAMO = 'L1' ORDER BY "
       "LIB.FECHA",
       "Statement failed (SQLSTATE 42P01)", "relation \"lib\" does not exist"},
      {"SELEC 1", "Statement failed (SQLSTATE 42601)", "syntax error at or near \"SELEC\""},
      {"SELECT 1; DROP TABLE TNM", "Statement failed (SQLSTATE 42601)",
       "cannot insert multiple commands into a prepared statement"},
      {"COPY TNM FROM STDIN", "Statement refused",
       "COPY to or from the client is not supported in a pass-through statement"},
  };
  for (const Case& c : cases) {
    auto result = db_->pass_through(c.sql);
    EXPECT_EQ(result->error_text(), c.error_text) << c.sql;
    EXPECT_EQ(result->driver_error(), c.driver_error) << c.sql;
    EXPECT_FALSE(result->next()) << c.sql;
  }
  EXPECT_TRUE(db_->find(Table::TNM, "Q1") == std::nullopt) << "TNM is still there";
  try {
    db_->scan(Table::LIB, [](const Row&) {});
    ADD_FAILURE() << "scanned a table that is gone";
  } catch (const StoreError& error) {
    EXPECT_TRUE(contains(error.what(), ": reading LIB: relation \"lib\" does not exist (SQLSTATE 42P01)"))
        << error.what();
  }
}

// A failed write aborts the server's transaction: commit() says so, rolls
// back, and the connection goes on.
TEST_F(PostgresStore, CommitReportsATransactionThatFailed) {
  db_->begin();
  db_->insert(Table::TNM, {"Q1", 1.0, 1.0, 1.0});
  EXPECT_THROW(db_->insert(Table::TNM, {"Q1", 1.0, 1.0, 1.0}), StoreError);
  EXPECT_THROW(db_->insert(Table::TNM, {"Q2", 1.0, 1.0, 1.0}), StoreError);
  try {
    db_->commit();
    ADD_FAILURE() << "committed";
  } catch (const StoreError& error) {
    EXPECT_TRUE(contains(error.what(), "none of its writes were kept")) << error.what();
  }
  EXPECT_EQ(db_->count(Table::TNM), 0u);
  db_->insert(Table::TNM, {"Q3", 1.0, 1.0, 1.0});
  EXPECT_EQ(db_->count(Table::TNM), 1u);
}

// ---- batches of a run's writes -----------------------------------------------------------

// The CUOTA of every MSP row and the texts of RRU, as another connection sees them.
std::vector<Value> cuotas_and_traces(Connection& db) {
  std::vector<Value> out;
  auto rows = db.pass_through("SELECT N_PRESTAMO, CUOTA FROM MSP ORDER BY N_PRESTAMO");
  while (rows->next()) {
    out.push_back(rows->value(0));
    out.push_back(rows->value(1));
  }
  auto lines = db.pass_through("SELECT TEXTO FROM RRU ORDER BY ID");
  while (lines->next()) out.push_back(lines->value(0));
  return out;
}

Row loan_row(const std::string& key) {
  return {key,
          "E1",
          "T1",
          "2021-01-01",
          100.0,
          std::int64_t{10},
          std::int64_t{1},
          "A",
          1.0,
          std::int64_t{30},
          std::int64_t{0},
          "",
          "",
          0.0,
          0.0,
          ""};
}

// The batch goes out whole with its COMMIT, so what makes it fail at the
// end or before it is sent is caught too: a constraint checked only at
// COMMIT fails the transaction, naming no write; a text with a zero byte
// (which a PostgreSQL text cannot hold) fails its write, unless a write
// before it fails first, as one by one. Nothing is kept, and the
// connection makes the next batch.
TEST_F(PostgresStore, AWriteBatchFailingAtItsCommitOrUnsentKeepsNothing) {
  db_->insert(Table::MSP, loan_row("L1"));
  db_->insert(Table::MSP, loan_row("L2"));
  must(*db_,
       "CREATE FUNCTION zarvo_refuse() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION 'refused at commit'; END "
       "$$ "
       "LANGUAGE plpgsql");
  must(*db_,
       "CREATE CONSTRAINT TRIGGER refuse_at_commit AFTER UPDATE ON MSP DEFERRABLE INITIALLY DEFERRED "
       "FOR EACH ROW WHEN (NEW.N_PRESTAMO = 'L2') EXECUTE FUNCTION zarvo_refuse()");
  const std::string store = db_->display_name();
  const std::string zero("a\0b", 3);
  struct Case {
    std::string what;
    std::vector<RunWrite> writes;
    std::optional<std::size_t> failed;
    std::string message;  // what() holds it
  };
  const Case cases[] = {
      {"refused at COMMIT",
       {AppendTrace{"uno"}, RewriteLoan{"L1", 7.5}, RewriteLoan{"L2", 8.5}, AppendTrace{"dos"}},
       std::nullopt,
       store + ": committing: refused at commit"},
      {"a zero byte in a trace line",
       {AppendTrace{"uno"}, RewriteLoan{"L1", 7.5}, AppendTrace{zero}, AppendTrace{"dos"}},
       2,
       store + ": appending to RRU: a text holds a zero byte"},
      {"a zero byte in a setting",
       {RewriteLoan{"L1", 7.5}, RegisterSetting{"S", zero, "", ""}},
       1,
       store + ": registering in VSV: a text holds a zero byte"},
      {"a failure before the zero byte",
       {AppendTrace{"uno"}, RewriteLoan{"GONE", 7.5}, AppendTrace{zero}},
       1,
       loan_row_gone_message(store, "GONE")},
  };
  auto other = store_->connect();
  const std::vector<Value> before = cuotas_and_traces(*other);
  for (const Case& c : cases) {
    try {
      db_->write_batch(c.writes);
      ADD_FAILURE() << c.what << ": no failure";
    } catch (const WriteBatchError& error) {
      EXPECT_EQ(error.failed_write(), c.failed) << c.what << ": " << error.what();
      EXPECT_TRUE(contains(error.what(), c.message)) << c.what << ": " << error.what();
    }
    EXPECT_EQ(cuotas_and_traces(*other), before) << c.what << ": something was kept";
  }
  db_->write_batch({AppendTrace{"uno"}, RewriteLoan{"L1", 7.5}});
  EXPECT_EQ(cuotas_and_traces(*other), (std::vector<Value>{"L1", 7.5, "L2", 0.0, "uno"}));
}

// A batch whose writes and answers are far more than the connection's
// buffers hold is sent and answered whole: neither side is left waiting
// for the other to read.
TEST_F(PostgresStore, AWriteBatchLargerThanTheConnectionsBuffersIsMadeWhole) {
  db_->insert(Table::MSP, loan_row("L1"));
  constexpr int kLines = 4000;
  std::vector<RunWrite> writes;
  for (int i = 0; i < kLines; ++i) {
    writes.push_back(RewriteLoan{"L1", static_cast<double>(i)});
    writes.push_back(AppendTrace{std::to_string(i) + std::string(2000, 'x')});
  }
  db_->write_batch(writes);
  EXPECT_EQ(db_->count(Table::RRU), static_cast<std::size_t>(kLines));
  EXPECT_EQ(db_->find(Table::MSP, "L1")->at(column_index(Table::MSP, "CUOTA")), Value(kLines - 1.0));
  auto last = db_->pass_through("SELECT TEXTO FROM RRU ORDER BY ID DESC LIMIT 1");
  ASSERT_TRUE(last->next());
  EXPECT_EQ(last->value(0), Value(std::to_string(kLines - 1) + std::string(2000, 'x')));
}

// The server drops the connection while it makes a write in the middle of
// a batch: the failure names that write with the server's text, the
// connection is known to be gone, and nothing of the batch is kept.
TEST_F(PostgresStore, AWriteBatchWhoseConnectionDropsKeepsNothing) {
  for (const char* key : {"L1", "L2", "L3"}) db_->insert(Table::MSP, loan_row(key));
  must(*db_,
       "CREATE FUNCTION zarvo_drop_connection() RETURNS trigger AS $$ BEGIN "
       "PERFORM pg_terminate_backend(pg_backend_pid()); RETURN NEW; END $$ LANGUAGE plpgsql");
  must(*db_,
       "CREATE TRIGGER drop_connection BEFORE UPDATE ON MSP FOR EACH ROW WHEN (NEW.N_PRESTAMO = 'L2') "
       "EXECUTE FUNCTION zarvo_drop_connection()");
  auto other = store_->connect();
  const std::vector<Value> before = cuotas_and_traces(*other);
  auto writer = store_->connect();
  try {
    writer->write_batch({AppendTrace{"uno"}, RewriteLoan{"L1", 7.5}, RewriteLoan{"L2", 8.5},
                         AppendTrace{"dos"}, RewriteLoan{"L3", 9.5}});
    ADD_FAILURE() << "no failure";
  } catch (const WriteBatchError& error) {
    EXPECT_EQ(error.failed_write(), std::optional<std::size_t>(2)) << error.what();
    EXPECT_TRUE(contains(error.what(), writer->display_name() + ": rewriting MSP: ")) << error.what();
  }
  EXPECT_THROW(writer->count(Table::MSP), StoreUnavailable);
  EXPECT_EQ(cuotas_and_traces(*other), before);
}

// ---- query plans -------------------------------------------------------------------------

// Inside a snapshot, what prefetch() read comes back without a round trip:
// after the connection's server process is gone, the balances and the
// statements read ahead are still answered, with what the snapshot held,
// while anything else fails as the server is gone. A statement that failed
// ahead is run again when asked and fails with its own text, and the
// snapshot reads on after it. Outside a snapshot nothing is read ahead.
TEST_F(PostgresStore, ReadAheadIsAnsweredFromThePipeline) {
  const std::string rows = "SELECT CODIGO FROM TNM ORDER BY CODIGO";
  const std::string broken = "SELECT NO_SUCH_COLUMN FROM TNM";
  db_->insert(Table::TNM, {"Q1", 30.0, 1.0, 360.0});
  db_->insert(Table::SALDO, {"P1", "CUO", 10.0});
  db_->insert(Table::SALDO, {"P2", "CUO", 20.0});
  auto reference = db_->pass_through(broken);
  ASSERT_NE(reference->error_text(), "");

  auto plain = store_->connect();
  plain->prefetch({{{"P1", "CUO"}}, {rows}, {}});
  must(*db_, "UPDATE SALDO SET SALDO = 11 WHERE N_PRESTAMO = 'P1'");
  EXPECT_EQ(plain->balance("P1", "CUO"), std::optional<double>(11.0)) << "outside a snapshot";
  must(*db_, "UPDATE SALDO SET SALDO = 10 WHERE N_PRESTAMO = 'P1'");
  db_->insert(Table::SALDO, {"P3", "CUO", 30.0});

  auto reader = store_->connect();
  auto pid = reader->pass_through("SELECT pg_backend_pid()");
  ASSERT_TRUE(pid->next());
  const auto backend = std::get<std::int64_t>(pid->value(0));
  ASSERT_TRUE(reader->begin_snapshot());
  reader->prefetch({{}, {broken, rows}, {}});
  db_->insert(Table::TNM, {"Q9", 30.0, 1.0, 360.0});
  auto failed = reader->pass_through(broken);
  EXPECT_EQ(failed->error_text(), reference->error_text());
  EXPECT_EQ(failed->driver_error(), reference->driver_error());
  auto after = reader->pass_through(rows);
  EXPECT_EQ(after->error_text(), "") << after->driver_error();
  std::vector<Value> seen;
  while (after->next()) seen.push_back(after->value(0));
  EXPECT_EQ(seen, std::vector<Value>{Value("Q1")})
      << "the statement after a failed one reads in the snapshot";

  db_->insert(Table::SALDO, {"P4", "CUO", 40.0});
  db_->insert(Table::TNM, {"Q2", 30.0, 1.0, 360.0});
  reader->prefetch({{{"P1 ", "CUO"}, {"P2", "CUO  "}, {"P4", "CUO"}}, {rows, "SELECT 'two'"}, {}});
  must(*db_, "SELECT pg_terminate_backend(" + std::to_string(backend) + ")");
  for (;;) {  // until the server has ended it
    auto left =
        db_->pass_through("SELECT count(*) FROM pg_stat_activity WHERE pid = " + std::to_string(backend));
    if (left->next() && left->value(0) == Value(std::int64_t{0})) break;
  }
  EXPECT_EQ(reader->balance("P1", "CUO"), std::optional<double>(10.0));
  EXPECT_EQ(reader->balance("P1", "CUO"), std::optional<double>(10.0)) << "asked again";
  EXPECT_EQ(reader->balance("P2", "CUO"), std::optional<double>(20.0));
  EXPECT_EQ(reader->balance("P4", "CUO"), std::nullopt) << "committed after the snapshot";
  auto ahead = reader->pass_through(rows);
  EXPECT_EQ(ahead->error_text(), "") << ahead->driver_error();
  std::vector<Value> codes;
  while (ahead->next()) codes.push_back(ahead->value(0));
  EXPECT_EQ(codes, std::vector<Value>{Value("Q1")});
  auto two = reader->pass_through("SELECT 'two'");
  ASSERT_TRUE(two->next());
  EXPECT_EQ(two->value(0), Value("two"));
  EXPECT_NE(reader->pass_through("SELECT 'two'")->error_text(), "") << "an answer goes once";
  EXPECT_THROW(reader->balance("P3", "CUO"), StoreUnavailable) << "not read ahead";
}

// A claim's balances and ledger rows come from its set reads, claim after
// claim, part after part: once the first part of a claim is read, the
// connection may go and that part's loans are still answered, each with its
// own rows. Tried for the first claim of a connection and for a later one,
// after a whole claim of two parts, which reuse the statements the first
// part prepared.
TEST_F(PostgresStore, EveryClaimIsAnsweredFromItsSetReads) {
  constexpr int kLoans = 128;  // a claim of two parts
  constexpr int kPart = 64;
  const auto text = [](std::string head, int i) { return head.append(std::to_string(i)); };
  const auto statement = [&](int i) {
    return "Select * from LIB  WHERE  LIB.EMPLEADO = 'E" + std::to_string(i % 7) +
           "' AND  LIB.N_PRESTAMO = 'P" + std::to_string(i) + "' ORDER BY LIB.FECHA";
  };
  for (int i = 0; i < 2 * kLoans; ++i) {
    db_->insert(Table::SALDO, {text("P", i), "CUO", double(i)});
    db_->insert(Table::LIB, {text("E", i % 7), text("P", i), "2024-01-01", text("R", i), double(i), 0.0});
  }
  const auto claim = [&](int first) {
    RunData::ReadAhead ahead;
    for (int i = first; i < first + kLoans; ++i) {
      ahead.balances.emplace_back(text("P", i), "CUO");
      ahead.statements.push_back(statement(i));
      ahead.ledgers.push_back({text("P", i), text("E", i % 7), text("P", i)});
    }
    return ahead;
  };
  for (const int later : {0, 1}) {
    SCOPED_TRACE(later ? "a later claim" : "the first claim");
    auto reader = store_->connect();
    auto pid = reader->pass_through("SELECT pg_backend_pid()");
    ASSERT_TRUE(pid->next());
    const auto backend = std::get<std::int64_t>(pid->value(0));
    ASSERT_TRUE(reader->begin_snapshot());
    if (later) {
      reader->prefetch(claim(0));
      for (int i = 0; i < kLoans; ++i) {
        ASSERT_EQ(reader->balance(text("P", i), "CUO"), std::optional<double>(i));
        ASSERT_EQ(reader->pass_through(statement(i))->error_text(), "");
      }
    }
    const int first = later ? kLoans : 0;
    reader->prefetch(claim(first));
    must(*db_, "SELECT pg_terminate_backend(" + std::to_string(backend) + ")");
    for (;;) {  // until the server has ended it
      auto left =
          db_->pass_through("SELECT count(*) FROM pg_stat_activity WHERE pid = " + std::to_string(backend));
      if (left->next() && left->value(0) == Value(std::int64_t{0})) break;
    }
    for (int i = first; i < first + kPart; ++i) {
      EXPECT_EQ(reader->balance(text("P", i), "CUO"), std::optional<double>(i)) << text("P", i);
      auto rows = reader->pass_through(statement(i));
      ASSERT_EQ(rows->error_text(), "") << statement(i) << ": " << rows->driver_error();
      ASSERT_TRUE(rows->next()) << statement(i);
      EXPECT_EQ(rows->value(3), Value(text("R", i))) << statement(i);
      EXPECT_FALSE(rows->next()) << statement(i) << ": one row";
    }
  }
}

// The answers read ahead come a part at a time, as they are asked for:
// whatever else is asked meanwhile has the rest read first, a statement
// that fails leaves those after it to run on their own, and every answer
// is the snapshot's.
TEST_F(PostgresStore, ReadAheadInPartsAnswersWhateverIsAskedMeanwhile) {
  constexpr int kLoans = 40;  // several parts
  constexpr int kBroken = 3;
  const std::string broken = "SELECT NO_SUCH_COLUMN FROM TNM";
  // Texts built by appends: GCC 12 warns on `"P" + std::to_string(i)` in a Release build.
  const auto text = [](std::string head, int i) { return head.append(std::to_string(i)); };
  const auto loan = [&](int i) { return text("P", i); };
  const auto statement = [&](int i) { return i == kBroken ? broken : text("SELECT ", i); };
  db_->insert(Table::TNM, {"Q1", 30.0, 1.0, 360.0});
  for (int i = 0; i < kLoans; ++i) db_->insert(Table::SALDO, {loan(i), "CUO", double(i)});
  const std::string reference = db_->pass_through(broken)->error_text();
  ASSERT_NE(reference, "");

  for (const bool asked_between : {false, true}) {
    auto reader = store_->connect();
    ASSERT_TRUE(reader->begin_snapshot());
    RunData::ReadAhead ahead;
    for (int i = 0; i < kLoans; ++i) {
      ahead.balances.emplace_back(loan(i), "CUO");
      ahead.statements.push_back(statement(i));
    }
    reader->prefetch(ahead);
    must(*db_, "UPDATE SALDO SET SALDO = -1");
    if (asked_between) {
      EXPECT_TRUE(reader->find(Table::TNM, "Q1")) << "asked while answers are to come";
    }
    for (int i = 0; i < kLoans; ++i) {
      EXPECT_EQ(reader->balance(loan(i), "CUO"), std::optional<double>(i)) << loan(i);
      auto rows = reader->pass_through(statement(i));
      if (i == kBroken) {
        EXPECT_EQ(rows->error_text(), reference);
        continue;
      }
      ASSERT_EQ(rows->error_text(), "") << statement(i) << ": " << rows->driver_error();
      ASSERT_TRUE(rows->next()) << statement(i);
      EXPECT_EQ(rows->value(0), Value(std::int64_t{i})) << statement(i);
    }
    EXPECT_EQ(reader->count(Table::TNM), 1u) << "the connection is free again";
    must(*db_, "UPDATE SALDO SET SALDO = CAST(substr(N_PRESTAMO, 2) AS float8)");
  }
}

// Every lookup of a run is one index search that sorts nothing, as on
// SQLite. The test tables are tiny, where a scan would be cheapest, so
// scans are priced out and what is left shows whether an index serves.
TEST_F(PostgresStore, LookupsSearchAnIndex) {
  struct Case {
    std::string what;
    std::string sql;
    std::string arguments;
    std::string index;
  };
  const Case cases[] = {
      {"balance", sql::balance(postgres_sql::kDialect).sql, "('L1', 'CAP')", "saldo_rtrim_key"},
      {"concept setting", sql::concept_setting(postgres_sql::kDialect).sql, "('CAP', 'X')",
       "cptvar_rtrim_key"},
      {"setting", sql::setting(postgres_sql::kDialect).sql, "('X')", "vsv_rtrim_key"},
      {"find TNM", sql::find(postgres_sql::kDialect, Table::TNM).sql, "('Q1')", "tnm_rtrim_key"},
      {"find CPR", sql::find(postgres_sql::kDialect, Table::CPR).sql, "('P1')", "cpr_rtrim_key"},
      {"find CMP", sql::find(postgres_sql::kDialect, Table::CMP).sql, "('T1')", "cmp_rtrim_key"},
      {"find MSP", sql::find(postgres_sql::kDialect, Table::MSP).sql, "('L1')", "msp_rtrim_key"},
      {"ledger",
       "Select * from LIB  WHERE  LIB.EMPLEADO = 'E1' AND  LIB.N_PRESTAMO = 'P1' "
       "ORDER BY LIB.FECHA",
       "", "lib_empleado_n_prestamo_fecha"},
  };
  must(*db_, "SET enable_seqscan = off");
  must(*db_, "SET enable_bitmapscan = off");
  for (const Case& c : cases) {
    std::string explain = "EXPLAIN " + c.sql;
    if (!c.arguments.empty()) {
      must(*db_, "PREPARE lookup AS " + c.sql);
      explain = "EXPLAIN EXECUTE lookup" + c.arguments;
    }
    auto result = db_->pass_through(explain);
    ASSERT_EQ(result->error_text(), "") << c.what << ": " << result->driver_error();
    std::string plan;
    while (result->next()) plan += std::get<std::string>(result->value(0)) + "\n";
    EXPECT_TRUE(contains(plan, "Index Scan using " + c.index + " ")) << c.what << ":\n" << plan;
    EXPECT_FALSE(contains(plan, "Seq Scan")) << c.what << " scans:\n" << plan;
    EXPECT_FALSE(contains(plan, "Sort")) << c.what << " sorts:\n" << plan;
    if (!c.arguments.empty()) must(*db_, "DEALLOCATE lookup");
  }
}

// A shard's page goes down the key's index and stops at its limit, as the
// whole period's does, on a table of many loans not yet analyzed and with
// the plan made once for any parameters: a planner that took the shard's
// condition for a rare one would read and sort the whole table for every
// page instead.
TEST_F(PostgresStore, AShardsPageGoesDownTheKeysIndex) {
  must(*db_,
       "INSERT INTO MSP (N_PRESTAMO, EMPLEADO, TIPO, MODALIDAD, VALOR, CUOTA) SELECT 'P' || lpad(i::text, 6, "
       "'0'), 'E' || lpad(i::text, 8, '0'), 'C7', 'M', 1500.75, 125.06 FROM generate_series(1, 100000) AS i");
  db_->prepare_shard_paging();
  struct Case {
    std::string what;
    sql::Statement statement;
    std::string plans;      // plan_cache_mode
    std::string arguments;  // after, limit, from the start, count, shard
  };
  const Case cases[] = {
      {"rows, first page", sql::shard_rows_after(postgres_sql::kDialect, Table::MSP), "force_custom_plan",
       "('', 512, 1, 3, 2)"},
      {"rows, a later page", sql::shard_rows_after(postgres_sql::kDialect, Table::MSP), "force_custom_plan",
       "('P000100', 512, 0, 3, 2)"},
      {"rows, any page", sql::shard_rows_after(postgres_sql::kDialect, Table::MSP), "force_generic_plan",
       "('P000100', 512, 0, 3, 2)"},
      {"keys, first page", sql::shard_keys_after(postgres_sql::kDialect, Table::MSP), "force_custom_plan",
       "('', 512, 1, 3, 2)"},
      {"keys, any page", sql::shard_keys_after(postgres_sql::kDialect, Table::MSP), "force_generic_plan",
       "('P000100', 512, 0, 3, 2)"},
  };
  for (const Case& c : cases) {
    must(*db_, "SET plan_cache_mode = " + c.plans);
    must(*db_, "PREPARE page (text, bigint, bigint, bigint, bigint) AS " + c.statement.sql);
    auto result = db_->pass_through("EXPLAIN EXECUTE page " + c.arguments);
    ASSERT_EQ(result->error_text(), "") << c.what << ": " << result->driver_error();
    std::string plan;
    while (result->next()) plan += std::get<std::string>(result->value(0)) + "\n";
    EXPECT_TRUE(contains(plan, " Scan using msp_pkey ")) << c.what << ":\n" << plan;
    EXPECT_FALSE(contains(plan, "Seq Scan")) << c.what << " scans:\n" << plan;
    EXPECT_FALSE(contains(plan, "Sort")) << c.what << " sorts:\n" << plan;
    must(*db_, "DEALLOCATE page");
  }
}

// A close's batch statements, each over the arrays of 2,000 loans, find
// their rows through the key indexes on a table of many rows: hashing the
// whole table instead would cost its size on every batch. The planner's
// choice is the close's own: after the close the connection plans as
// before.
TEST_F(PostgresStore, ACloseFindsItsBatchsRowsThroughTheKeyIndexes) {
  struct Case {
    CloseStep step;
    std::string index;
  };
  const Case cases[] = {
      {CloseStep::loan, "msp_rtrim_key"},          {CloseStep::balance, "saldo_rtrim_key"},
      {CloseStep::set_balance, "saldo_rtrim_key"}, {CloseStep::set_dates, "msp_pkey"},
      {CloseStep::set_last_deduction, "msp_pkey"}, {CloseStep::set_last_interest, "msp_pkey"},
  };
  must(*db_,
       "INSERT INTO MSP (N_PRESTAMO, EMPLEADO, TIPO) SELECT 'L' || i, 'E' || i, 'T1' "
       "FROM generate_series(1, 50000) i");
  must(*db_, "INSERT INTO SALDO SELECT 'L' || i, 'CAP', 100 FROM generate_series(1, 50000) i");
  must(*db_, "ANALYZE MSP");
  must(*db_, "ANALYZE SALDO");
  constexpr int kLoans = 2000;
  // An array of kLoans values of each parameter type a close sends.
  const auto array_of = [](postgres_sql::TypeOid type) -> std::pair<std::string, std::string> {
    std::string text, real, date;
    for (int i = 1; i <= kLoans; ++i) {
      text += (i > 1 ? ",L" : "L") + std::to_string(i);
      real += i > 1 ? ",1" : "1";
      date += i > 1 ? ",2021-01-31" : "2021-01-31";
    }
    if (type == 1009) return {"text[]", text};
    if (type == 1022) return {"float8[]", real};
    if (type == 1182) return {"date[]", date};
    return {"", ""};
  };
  db_->begin_close();
  for (const Case& c : cases) {
    const auto all =
        postgres_sql::over_arrays(postgres_sql::typed(sql::close_step(postgres_sql::kDialect, c.step)));
    ASSERT_TRUE(all) << static_cast<int>(c.step);
    std::string types, arguments;
    for (const postgres_sql::TypeOid type : all->parameter_types) {
      const auto [name, values] = array_of(type);
      ASSERT_FALSE(name.empty()) << static_cast<int>(c.step) << ": parameter type " << type;
      types += (types.empty() ? "" : ", ") + name;
      arguments += (arguments.empty() ? "'{" : ", '{") + values + "}'";
    }
    must(*db_, "PREPARE batch (" + types + ") AS " + all->sql);
    auto result = db_->pass_through("EXPLAIN EXECUTE batch (" + arguments + ")");
    ASSERT_EQ(result->error_text(), "") << all->sql << ": " << result->driver_error();
    std::string plan;
    while (result->next()) plan += std::get<std::string>(result->value(0)) + "\n";
    EXPECT_TRUE(contains(plan, "Index Scan using " + c.index + " ")) << all->sql << ":\n" << plan;
    EXPECT_FALSE(contains(plan, "Seq Scan")) << all->sql << " scans:\n" << plan;
    EXPECT_FALSE(contains(plan, "Hash")) << all->sql << " hashes:\n" << plan;
    must(*db_, "DEALLOCATE batch");
  }
  must(*db_, "ROLLBACK");
  for (const char* setting : {"enable_hashjoin", "enable_mergejoin"}) {
    auto result = db_->pass_through(std::string("SHOW ") + setting);
    ASSERT_EQ(result->error_text(), "") << result->driver_error();
    ASSERT_TRUE(result->next());
    EXPECT_EQ(result->value(0), Value(std::string("on"))) << setting << " after the close";
  }
}

// The ledger check at the run's limits reads the index of suspect rows: a
// bitmap of its entries, then only the table's pages they point to, in
// the table's order. Nothing is priced out: on a ledger of some size the
// server's planner takes the index by itself, analyzed or not.
TEST_F(PostgresStore, TheLedgerCheckReadsOnlyTheIndexOfSuspects) {
  must(*db_,
       "INSERT INTO LIB SELECT 'E' || i, 'P' || i, DATE '2021-01-05', 'NOM', 10, 0 "
       "FROM generate_series(1, 20000) i");
  db_->insert(Table::LIB, {"E1", "P1", "2021-01-05", std::string(61, 'R'), 1.0, 0.0});
  for (const char* when : {"before ANALYZE", "after ANALYZE"}) {
    auto result = db_->pass_through("EXPLAIN " + sql::indexed_ledger_suspects(postgres_sql::kDialect));
    ASSERT_EQ(result->error_text(), "") << result->driver_error();
    std::string plan;
    while (result->next()) plan += std::get<std::string>(result->value(0)) + "\n";
    EXPECT_TRUE(contains(plan, "Bitmap Index Scan on lib_suspect ")) << when << ":\n" << plan;
    EXPECT_FALSE(contains(plan, "Seq Scan")) << when << " scans:\n" << plan;
    must(*db_, "ANALYZE LIB");
  }
}

// ---- quoted texts mean what they say --------------------------------------------------------

// A session that starts with standard_conforming_strings off is switched
// on; one that turns it off is refused the statements that would read its
// literals the other way.
TEST_F(PostgresStore, LiteralsAreReadWithStandardConformingStrings) {
  const std::string value = "C:\\nomina\\";
  db_->insert(Table::LIB, {value, value, "2021-01-01", "R", 1.0, 0.0});
  const std::string sql = "SELECT count(*) FROM LIB WHERE EMPLEADO = " + FNSQLFMT(value);

  // The test store's URL ends in its options parameter: one more -c joins it.
  auto started_off = open(store_->db() + "%20-cstandard_conforming_strings%3Doff");
  auto result = started_off->pass_through(sql);
  ASSERT_EQ(result->error_text(), "") << result->driver_error();
  ASSERT_TRUE(result->next());
  EXPECT_EQ(result->value(0), Value(std::int64_t{1}));

  must(*started_off, "SET standard_conforming_strings = off");
  auto refused = started_off->pass_through(sql);
  EXPECT_EQ(refused->error_text(), "Statement refused");
  EXPECT_TRUE(contains(refused->driver_error(), "standard_conforming_strings is off"))
      << refused->driver_error();
}

// ---- secrets
// -------------------------------------------------------------------------------------

// However a connection fails, its message names the store with the
// password masked, and no password appears anywhere in it: not the URL's
// (libpq echoes a URL it cannot parse, and a bad escape as written), not
// PGPASSWORD's.
TEST_F(PostgresStore, NoPasswordInAnyMessage) {
  const std::string base = postgres_test_url();
  struct Case {
    std::string what;
    std::string url;
    std::string password_env;          // PGPASSWORD for the attempt; "" leaves it
    std::vector<std::string> secrets;  // none of these may show
  };
  const Case cases[] = {
      {"wrong password", with_login(base, "zarvo_nobody", "Pw-wrong-41"), "", {"Pw-wrong-41"}},
      {"wrong PGPASSWORD", base, "Pw-env-83", {"Pw-env-83"}},
      {"server refuses", "postgresql://zarvo:Pw-refused-19@127.0.0.1:1/zarvo", "", {"Pw-refused-19"}},
      {"bad escape in the password",
       "postgresql://zarvo:Pw%zz-echo@127.0.0.1:1/zarvo",
       "",
       {"Pw%zz-echo", "zz-echo"}},
      {"URL libpq cannot parse", "postgresql://zarvo:Pw-uri-57@[::1/zarvo", "", {"Pw-uri-57"}},
      {"password parameter",
       "postgresql://127.0.0.1:1/zarvo?user=zarvo&password=Pw-query-6&bogus=1",
       "",
       {"Pw-query-6"}},
      {"escaped password",
       "postgresql://zarvo:Pw%2Dpct%2D2@127.0.0.1:1/zarvo",
       "",
       {"Pw%2Dpct%2D2", "Pw-pct-2"}},
  };
  for (const Case& c : cases) {
    std::optional<ScopedEnv> env;
    if (!c.password_env.empty()) env.emplace("PGPASSWORD", c.password_env.c_str());
    try {
      auto db = open(c.url);
      ADD_FAILURE() << c.what << ": connected (does the server ask for a password over TCP?)";
    } catch (const StoreError& error) {
      EXPECT_TRUE(contains(error.what(), "cannot open store " + mask_secret(c.url)))
          << c.what << ": " << error.what();
      for (const std::string& secret : c.secrets)
        EXPECT_FALSE(contains(error.what(), secret)) << c.what << ": " << error.what();
    }
  }
}

// A login that works: the store is shown masked, and the messages of its
// failures hold no password either.
TEST_F(PostgresStore, ConnectedStoreShowsItsUrlMasked) {
  const std::string role = "zarvo_login_" + std::to_string(::getpid());
  const std::string password = "Pw-right-" + std::to_string(::getpid());
  auto admin = open(postgres_test_url());
  must(*admin, "DROP ROLE IF EXISTS " + role);
  must(*admin, "CREATE ROLE " + role + " LOGIN PASSWORD '" + password + "'");
  {
    const std::string url = with_login(postgres_test_url(), role, password);
    auto db = open(url);
    EXPECT_EQ(db->display_name(), mask_secret(url));
    EXPECT_FALSE(contains(db->display_name(), password)) << db->display_name();
    try {
      db->find(Table::TNM, "Q1");  // no schema of its own: the tables are not there
      ADD_FAILURE() << "found a table";
    } catch (const StoreError& error) {
      EXPECT_TRUE(contains(error.what(), mask_secret(url) + ": finding in TNM: ")) << error.what();
      EXPECT_FALSE(contains(error.what(), password)) << error.what();
    }
  }
  must(*admin, "DROP ROLE " + role);
}

}  // namespace
}  // namespace zarvo::store
