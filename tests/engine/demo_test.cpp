// `zarvo demo` as a careless user meets it: pointed at a real store - a
// server URL, a SQLite URI, a file that happens to hold a setting of the
// demo marker's name - it must refuse and leave the store as it was; a store
// an earlier demo made it replaces, and says where its entries went.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/run_command/demo_store.h"
#include "tests/store/store_factories.h"
#include "tests/support/process.h"

namespace zarvo::testing {
namespace {

using store::Row;
using store::Table;
using store::test_support::TempDir;

// A real store: the schema, one loan, and the interest method set to "D".
// `marker` adds a VSV setting of the demo marker's name.
void fill_real_store(store::Connection& c, bool marker) {
  c.create_schema();
  c.insert(Table::MSP,
           Row{"REAL-1", "EMP-1", "T", "2020-01-01", 1000.0, std::int64_t{12}, std::int64_t{30}, "A", 12.0,
               std::int64_t{0}, std::int64_t{0}, store::Value{}, store::Value{}, 100.0, 0.0, ""});
  c.register_setting("MSP:TpCalcInt", "D", "interest method", "Afanumerica");
  if (marker) c.register_setting(payroll::kDemoMarker, "1", "ours, not the demo's", "Afanumerica");
}

// What a real store holds that the demo would change.
struct Contents {
  std::size_t loans;
  std::optional<std::string> interest_method;
  bool operator==(const Contents&) const = default;
};

Contents contents_of(store::Connection& c) { return {c.count(Table::MSP), c.setting("MSP:TpCalcInt")}; }

void expect_refused(const ProcessResult& demo, const std::string& what, const std::string& password = {}) {
  EXPECT_NE(demo.status, 0) << what << "\n" << demo.err;
  EXPECT_NE(demo.err.find("zarvo: "), std::string::npos) << what << "\n" << demo.err;
  EXPECT_EQ(demo.err.find("demo store with"), std::string::npos) << what << "\n" << demo.err;
  if (!password.empty()) {
    EXPECT_EQ(demo.err.find(password), std::string::npos) << what << "\n" << demo.err;
  }
}

TEST(DemoTest, RefusesEveryStoreItDidNotMake) {
  struct Case {
    const char* what;
    bool marker;  // the real store holds a setting named like the demo marker
    bool as_uri;  // --db is "file:" and the path
  };
  const Case cases[] = {
      {"a file that is a real store", false, false},
      {"a real store with a setting of the marker's name", true, false},
      {"a real store named by a SQLite URI", false, true},
      {"a real store with the marker, named by a SQLite URI", true, true},
  };
  for (const Case& c : cases) {
    TempDir folder;
    const std::string path = folder.file("payroll.db");
    Contents before;
    {
      auto store = store::open(path, true);
      fill_real_store(*store, c.marker);
      before = contents_of(*store);
    }
    const ProcessResult demo = run_zarvo({"demo", "--db", c.as_uri ? "file:" + path : path, "--loans", "5"});
    expect_refused(demo, c.what);
    auto store = store::open(path);
    EXPECT_EQ(contents_of(*store), before) << c.what;
    EXPECT_FALSE(std::filesystem::exists(path + ".normal.csv")) << c.what;
  }
}

// A server is never the demo's: it refuses the URL without showing its
// password, and the server's store keeps what it held.
TEST(DemoTest, RefusesAServerUrl) {
  const ProcessResult unreachable =
      run_zarvo({"demo", "--db", "postgresql://zarvo:Pw-demo-5@127.0.0.1:1/zarvo", "--loans", "5"});
  expect_refused(unreachable, "unreachable server", "Pw-demo-5");

  const auto postgres = store::test_support::postgres_factory();
  if (!postgres.unavailable().empty()) GTEST_SKIP() << postgres.unavailable();
  auto server = postgres.make();
  Contents before;
  {
    auto store = server->connect();
    fill_real_store(*store, true);
    before = contents_of(*store);
  }
  const ProcessResult demo = run_zarvo({"demo", "--db", server->db(), "--loans", "5"});
  expect_refused(demo, "a real store on the server");
  auto store = server->connect();
  EXPECT_EQ(contents_of(*store), before);
}

// A store an earlier demo made is replaced; both runs start from the same
// loans and their entries go beside the store, where the message says.
TEST(DemoTest, ReplacesItsOwnStoreAndSaysWhereTheEntriesAre) {
  TempDir folder;
  const std::string path = folder.file("demo.db");
  for (const char* loans : {"30", "20"}) {
    const ProcessResult demo = run_zarvo({"demo", "--db", path, "--loans", loans, "--threads", "2"});
    ASSERT_EQ(demo.status, 0) << "--loans " << loans << "\n" << demo.err;
    for (const char* suffix : {".normal.csv", ".days.csv"}) {
      EXPECT_TRUE(std::filesystem::exists(path + suffix)) << suffix;
      EXPECT_NE(demo.err.find("entries written to " + path + suffix), std::string::npos) << demo.err;
    }
    auto store = store::open(path);
    EXPECT_EQ(store->count(Table::MSP), static_cast<std::size_t>(std::stoul(loans)));
    // The marker records what the demo made, so no other store passes for one.
    EXPECT_EQ(store->setting(payroll::kDemoMarker), std::optional<std::string>(loans));
    EXPECT_TRUE(payroll::is_demo_store(*store));
  }
}

}  // namespace
}  // namespace zarvo::testing
