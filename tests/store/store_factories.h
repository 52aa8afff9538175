// The stores the conformance tests run against: one factory per backend,
// each making a fresh, empty store per test. store_conformance_test.cpp
// runs every case against every factory listed by store_factories().
#pragma once

#include <unistd.h>

#include <atomic>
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
      path_ = base / ("zarvo-store-" + std::to_string(::getpid()) + "-" +
                      std::to_string(counter++) + "-" + std::to_string(random()));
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
};

struct StoreFactory {
  std::string name;  // names the test instances: letters, digits and '_' only
  // Blank when the backend can be tested here; otherwise why not, and the
  // tests are skipped.
  std::function<std::string()> unavailable;
  std::function<std::unique_ptr<TestStore>()> make;
};

inline void PrintTo(const StoreFactory& factory, std::ostream* out) { *out << factory.name; }

// A SQLite file in a temporary directory of its own.
class SqliteTestStore final : public TestStore {
 public:
  std::unique_ptr<Connection> connect() override { return open(dir_.file("store.db"), true); }

 private:
  TempDir dir_;
};

inline StoreFactory sqlite_factory() {
  return {"sqlite", [] { return std::string(); },
          [] { return std::unique_ptr<TestStore>(std::make_unique<SqliteTestStore>()); }};
}

inline std::vector<StoreFactory> store_factories() {
  return {
      sqlite_factory(),
      // PostgreSQL goes here: a factory named "postgres" whose unavailable()
      // says "ZARVO_TEST_PG_URL is not set" when that variable is unset, and
      // whose make() gives each test a store of its own on that server
      // (e.g. a fresh schema, dropped when the TestStore is destroyed).
  };
}

}  // namespace zarvo::store::test_support
