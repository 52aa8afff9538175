// The stores the conformance tests run against: one factory per backend,
// each making a fresh, empty store per test. store_conformance_test.cpp
// runs every case against every factory listed by store_factories().
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "store/store.h"

namespace zarvo::store::test_support {

// A directory of its own under the system's temporary directory, removed
// with everything in it when destroyed.
class TempDir {
 public:
  TempDir() {
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
      path_ = base / ("zarvo-store-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
                      std::to_string(random()));
      if (std::filesystem::create_directory(path_)) return;
    }
    throw std::runtime_error("cannot make a temporary directory under " + base.string());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// A fresh store without its schema, for one test; gone when destroyed.
class TestStore {
 public:
  virtual ~TestStore() = default;
  // A new connection to this store; each thread of a test opens its own.
  virtual std::unique_ptr<Connection> connect() = 0;
  // The --db text of this store, for running the zarvo program on it.
  virtual std::string db() const = 0;
};

struct StoreFactory {
  std::string name;  // names the test instances: letters, digits and '_' only
  // Blank when the backend can be tested here; otherwise why not, and the
  // tests are skipped.
  std::function<std::string()> unavailable;
  std::function<std::unique_ptr<TestStore>()> make;
};

inline void PrintTo(const StoreFactory& factory, std::ostream* out) { *out << factory.name; }

// The base of the tests run once per store backend: each is skipped, and
// says why, where its backend cannot be tested here.
class EveryBackend : public ::testing::TestWithParam<StoreFactory> {
 protected:
  void SetUp() override {
    if (const std::string why = GetParam().unavailable(); !why.empty()) GTEST_SKIP() << why;
  }
};

// A SQLite file in a temporary directory of its own.
class SqliteTestStore final : public TestStore {
 public:
  std::unique_ptr<Connection> connect() override { return open(db(), true); }
  std::string db() const override { return dir_.file("store.db"); }

 private:
  TempDir dir_;
};

inline StoreFactory sqlite_factory() {
  return {"sqlite", [] { return std::string(); },
          [] { return std::unique_ptr<TestStore>(std::make_unique<SqliteTestStore>()); }};
}

// A schema of its own on the server of ZARVO_TEST_PG_URL, made empty and
// dropped with everything in it when destroyed. Its connections reach it
// through the URL: options=-csearch_path=<schema> makes it the schema that
// unqualified names resolve to, so the store sees only its own tables.
class PostgresTestStore final : public TestStore {
 public:
  explicit PostgresTestStore(std::string base_url) : base_url_(std::move(base_url)) {
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    schema_ = "zarvo_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" +
              std::to_string(random() % 1000000);
    url_ = base_url_ + (base_url_.find('?') == std::string::npos ? "?" : "&") + "options=-csearch_path%3D" +
           schema_;
    administer("CREATE SCHEMA " + schema_);
  }
  ~PostgresTestStore() override {
    try {
      administer("DROP SCHEMA " + schema_ + " CASCADE");
    } catch (const std::exception&) {
      // The server goes away with the test run; a schema left behind is harmless.
    }
  }

  std::unique_ptr<Connection> connect() override { return open(url_); }
  std::string db() const override { return url_; }

 private:
  void administer(const std::string& sql) const {
    auto result = open(base_url_)->pass_through(sql);
    if (!result->error_text().empty())
      throw std::runtime_error(sql + ": " + result->error_text() + ": " + result->driver_error());
  }

  std::string base_url_;
  std::string schema_;
  std::string url_;
};

inline std::string postgres_test_url() {
  const char* url = std::getenv("ZARVO_TEST_PG_URL");
  return url ? url : "";
}

inline StoreFactory postgres_factory() {
  return {
      "postgres",
      [] {
        return postgres_test_url().empty()
                   ? std::string("ZARVO_TEST_PG_URL is not set: no PostgreSQL server to test on")
                   : std::string();
      },
      [] { return std::unique_ptr<TestStore>(std::make_unique<PostgresTestStore>(postgres_test_url())); }};
}

inline std::vector<StoreFactory> store_factories() { return {sqlite_factory(), postgres_factory()}; }

}  // namespace zarvo::store::test_support
