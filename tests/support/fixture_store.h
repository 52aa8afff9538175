// Test support: the store a test starts from, built from tables of rows on
// any backend (tests/store/store_factories.h) or, by default, a SQLite
// file in a folder of its own. The rows are data, in the schema's column
// order (store/schema.h), so that a test states what it starts from as a
// table and the building is written once.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "store/store.h"
#include "tests/store/store_factories.h"

namespace zarvo::testing {

// The store's names that the tests of a store use throughout.
using store::Row;
using store::Table;
using store::Value;
using store::test_support::StoreFactory;

// The rows of one table, inserted in their order.
struct TableRows {
  store::Table table;
  std::vector<store::Row> rows;
};

// A setting as a run registers it (Connection::register_setting).
struct Setting {
  std::string name;
  std::string value;
  std::string description;
  std::string type;
};

// What a store holds before the test: the schema, the rows of `tables` in
// their order (in one transaction), then `settings` registered, then
// `statements` run as another program would run them.
struct StoreRows {
  std::vector<TableRows> tables;
  std::vector<Setting> settings;
  std::vector<std::string> statements;

  // Appends `rows` to the rows of `table` (a new entry when it has none yet).
  StoreRows& add(store::Table table, std::vector<store::Row> rows) {
    auto at =
        std::find_if(tables.begin(), tables.end(), [&](const TableRows& t) { return t.table == table; });
    if (at == tables.end()) at = tables.insert(tables.end(), TableRows{table, {}});
    for (store::Row& row : rows) at->rows.push_back(std::move(row));
    return *this;
  }
};

// The interest method that a run registers when the store has none.
inline Setting interest_method_setting(std::string value = "N") {
  return {"MSP:TpCalcInt", std::move(value), "interest method", "Afanumerica"};
}

// A value as the store holds it, its kind shown: NULL, 42 (an integer),
// 42r (a real, every digit), "text" (quoted, escaped).
inline std::string value_text(const store::Value& value) {
  if (std::holds_alternative<std::monostate>(value)) return "NULL";
  if (const auto* n = std::get_if<std::int64_t>(&value)) return std::to_string(*n);
  if (const auto* d = std::get_if<double>(&value)) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17gr", *d);
    return text;
  }
  return ::testing::PrintToString(std::get<std::string>(value));
}

// Every row of every table but those of `skipped`, as "TABLE|value|...",
// sorted: what the store holds, in an order that does not depend on it.
inline std::vector<std::string> store_content(store::Connection& c,
                                              const std::vector<store::Table>& skipped = {}) {
  std::vector<std::string> rows;
  for (const store::TableSchema& table : store::kTables) {
    if (std::find(skipped.begin(), skipped.end(), table.table) != skipped.end()) continue;
    c.scan(table.table, [&](const store::Row& row) {
      std::string text(table.name);
      for (const store::Value& v : row) text.append("|").append(value_text(v));
      rows.push_back(std::move(text));
    });
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

// A store built for one test, with a folder of its own for the files the
// test writes (on SQLite the folder that holds the store's file, as a
// user's store sits beside their files); both gone when it is destroyed.
// It keeps one connection open from its building on (close() ends it), as
// a program beside the one under test would.
class FixtureStore {
 public:
  // The schema and `rows`.
  FixtureStore(const StoreFactory& factory, const StoreRows& rows)
      : FixtureStore(factory, [&](store::Connection& c) {
          c.create_schema();
          add_rows(c, rows);
        }) {}
  // Whatever `build` makes of an empty store, schema included (the demo's
  // store, say).
  FixtureStore(const StoreFactory& factory, const std::function<void(store::Connection&)>& build)
      : store_(factory.make()), connection_(store_->connect()) {
    folder_ = sqlite() ? std::filesystem::path(db()).parent_path() : scratch_.path();
    build(*connection_);
  }
  // A SQLite file.
  explicit FixtureStore(const StoreRows& rows = {})
      : FixtureStore(store::test_support::sqlite_factory(), rows) {}
  explicit FixtureStore(const std::function<void(store::Connection&)>& build)
      : FixtureStore(store::test_support::sqlite_factory(), build) {}

  FixtureStore(const FixtureStore&) = delete;
  FixtureStore& operator=(const FixtureStore&) = delete;

  // The --db text of the store.
  std::string db() const { return store_->db(); }
  bool sqlite() const { return !store::is_server_url(db()); }
  // The store's own connection, opened again after close().
  store::Connection& connection() {
    if (!connection_) connection_ = store_->connect();
    return *connection_;
  }
  // Another connection to the same store, as another program would hold.
  std::unique_ptr<store::Connection> connect() { return store_->connect(); }
  // Closes the store's own connection.
  void close() { connection_.reset(); }

  const std::filesystem::path& folder() const { return folder_; }
  std::string file(const std::string& name) const { return (folder_ / name).string(); }

  // More rows, settings and statements, as the building adds them.
  void add(const StoreRows& rows) { add_rows(connection(), rows); }

  // Runs a statement that must work.
  void must(const std::string& sql) {
    auto result = connection().pass_through(sql);
    ASSERT_EQ(result->error_text(), "") << sql << ": " << result->driver_error();
  }

  // store_content() of the store's own connection.
  std::vector<std::string> content(const std::vector<store::Table>& skipped = {}) {
    return store_content(connection(), skipped);
  }

 private:
  static void add_rows(store::Connection& c, const StoreRows& rows) {
    if (!rows.tables.empty()) {
      c.begin();
      for (const TableRows& table : rows.tables)
        for (const store::Row& row : table.rows) c.insert(table.table, row);
      c.commit();
    }
    for (const Setting& s : rows.settings) c.register_setting(s.name, s.value, s.description, s.type);
    for (const std::string& sql : rows.statements) {
      auto result = c.pass_through(sql);
      ASSERT_EQ(result->error_text(), "") << sql << ": " << result->driver_error();
    }
  }

  store::test_support::TempDir scratch_;  // the folder of a store that is no file
  std::filesystem::path folder_;
  std::unique_ptr<store::test_support::TestStore> store_;
  std::unique_ptr<store::Connection> connection_;
};

// The base of the tests run once per backend, each on a store of its own
// that build() makes before the test (by default the schema alone).
class StoreOnEveryBackend : public store::test_support::EveryBackend {
 protected:
  void SetUp() override {
    EveryBackend::SetUp();
    if (IsSkipped()) return;
    store_ = std::make_unique<FixtureStore>(GetParam(), [this](store::Connection& c) { build(c); });
  }
  virtual void build(store::Connection& c) { c.create_schema(); }

  std::unique_ptr<FixtureStore> store_;
};

// `command` on the store with the period and payroll type given, then `extra`.
inline std::vector<std::string> command_on(const FixtureStore& store, const std::string& command,
                                           const std::string& period, const std::string& payroll_type,
                                           const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args{command, "--db",           store.db(),  "--period",
                                period,  "--payroll-type", payroll_type};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

}  // namespace zarvo::testing
