// The benchmark's floor program (zarvo_bench floor), run as bench/run.sh
// runs it, on a small benchmark store of each backend: every way of reading
// reads every loan and ledger row, only the writing ways write, and a
// floor that could not do its work never reports figures.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "store/store.h"
#include "tests/store/store_factories.h"
#include "tests/support/process.h"

namespace zarvo::bench {
namespace {

using store::test_support::EveryBackend;
using store::test_support::TestStore;

// Past one page of keys (512) and not a whole number of claims, so that the
// last page and the last claim and write batch are partial.
constexpr int kLoans = 700;
constexpr int kLedgerRows = 3;

struct Mode {
  std::vector<std::string> flags;
  bool writes;
};

const std::vector<Mode> kModes = {
    {{}, false},
    {{"--snapshot"}, false},
    {{"--writes"}, true},
    {{"--snapshot", "--writes"}, true},
    {{"--snapshot", "--per-loan"}, false},
    {{"--snapshot", "--per-loan", "--writes"}, true},
};

std::string joined(const std::vector<std::string>& flags) {
  std::string text;
  for (const std::string& flag : flags) text += flag + " ";
  return text;
}

testing::ProcessResult bench(const std::vector<std::string>& args) {
  return testing::run_process(ZARVO_BENCH_BIN, args);
}

testing::ProcessResult floor(const TestStore& store, const Mode& mode) {
  std::vector<std::string> args = {"floor", "--db", store.db(), "--threads", "3"};
  args.insert(args.end(), mode.flags.begin(), mode.flags.end());
  return bench(args);
}

std::int64_t count(store::Connection& connection, const std::string& sql) {
  auto result = connection.pass_through(sql);
  EXPECT_EQ(result->error_text(), "") << sql << ": " << result->driver_error();
  if (!result->next()) return -1;
  return std::get<std::int64_t>(result->value(0));
}

void run_sql(store::Connection& connection, const std::string& sql) {
  auto result = connection.pass_through(sql);
  ASSERT_EQ(result->error_text(), "") << sql << ": " << result->driver_error();
}

class Floor : public EveryBackend {
 protected:
  // A benchmark store whose loans store no installment, so that what a
  // floor writes shows.
  static std::unique_ptr<TestStore> rewriting_store() {
    auto store = GetParam().make();
    const auto made = bench({"store", "--db", store->db(), "--loans", std::to_string(kLoans), "--ledger-rows",
                             std::to_string(kLedgerRows), "--rewriting"});
    EXPECT_EQ(made.status, 0) << made.err;
    return store;
  }
};

TEST_P(Floor, ReadsEveryLoanAndLedgerRowAndWritesOnlyWhenAsked) {
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(joined(mode.flags));
    auto store = rewriting_store();
    const auto ran = floor(*store, mode);
    ASSERT_EQ(ran.status, 0) << ran.err;
    std::string expected =
        std::to_string(kLoans) + " loans " + std::to_string(kLoans * kLedgerRows) + " ledger rows ";
    EXPECT_EQ(ran.out.rfind(expected, 0), 0u) << ran.out;
    const std::string rewritten = std::to_string(kLoans) + " installments rewritten\n";
    EXPECT_EQ(ran.out.ends_with(rewritten), mode.writes) << ran.out;

    auto connection = store->connect();
    EXPECT_EQ(count(*connection, "SELECT count(*) FROM MSP"), kLoans);
    EXPECT_EQ(count(*connection, "SELECT count(*) FROM MSP WHERE CUOTA > 0"), mode.writes ? kLoans : 0);
  }
}

// The writer alone, on SQLite: every installment rewritten, no ledger row read.
TEST_P(Floor, WritesOnlyRewritesEveryLoanAndReadsNoLedger) {
  auto store = rewriting_store();
  if (store->connect()->backend() != "sqlite") GTEST_SKIP() << "--writes-only is SQLite's";
  const auto ran = floor(*store, {{"--snapshot", "--writes", "--writes-only"}, true});
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out.rfind(std::to_string(kLoans) + " loans 0 ledger rows ", 0), 0u) << ran.out;
  EXPECT_TRUE(ran.out.ends_with(std::to_string(kLoans) + " installments rewritten\n")) << ran.out;
  EXPECT_EQ(count(*store->connect(), "SELECT count(*) FROM MSP WHERE CUOTA > 0"), kLoans);
}

TEST_P(Floor, AFailedLedgerStatementFailsTheFloor) {
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(joined(mode.flags));
    auto store = rewriting_store();
    run_sql(*store->connect(), "ALTER TABLE LIB RENAME TO LIB_GONE");
    const auto ran = floor(*store, mode);
    EXPECT_NE(ran.status, 0) << ran.out;
    EXPECT_EQ(ran.out, "");
    EXPECT_NE(ran.err.find("Select * from LIB  WHERE"), std::string::npos) << ran.err;
  }
}

// A trigger that silently skips every update: each rewrite finds no row.
void skip_every_update(store::Connection& connection) {
  if (connection.backend() == "sqlite") {
    run_sql(connection, "CREATE TRIGGER skip_update BEFORE UPDATE ON MSP BEGIN SELECT RAISE(IGNORE); END");
    return;
  }
  run_sql(connection,
          "CREATE FUNCTION skip_update() RETURNS trigger AS $$ BEGIN RETURN NULL; END $$ LANGUAGE plpgsql");
  run_sql(connection,
          "CREATE TRIGGER skip_update BEFORE UPDATE ON MSP FOR EACH ROW EXECUTE FUNCTION skip_update()");
}

TEST_P(Floor, ARewriteThatFindsNoRowFailsTheFloor) {
  for (const Mode& mode : kModes) {
    if (!mode.writes) continue;
    SCOPED_TRACE(joined(mode.flags));
    auto store = rewriting_store();
    skip_every_update(*store->connect());
    const auto ran = floor(*store, mode);
    EXPECT_NE(ran.status, 0) << ran.out;
    EXPECT_EQ(ran.out, "");
    EXPECT_NE(ran.err.find("no row has that N_PRESTAMO"), std::string::npos) << ran.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, Floor, ::testing::ValuesIn(store::test_support::store_factories()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace zarvo::bench
