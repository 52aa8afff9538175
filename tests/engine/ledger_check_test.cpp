// The check of the whole ledger before the first loan, on every store
// backend: it finds each kind of LIB row that does not fit the record, and
// finds the same with the index of suspect rows as without it, over one
// connection or several. zarvo init adds that index to a store of an
// earlier zarvo, and loading LIB keeps it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/run/loan_runner.h"
#include "store/store.h"
#include "tests/support/fixture_store.h"
#include "tests/support/process.h"

namespace zarvo::testing {
namespace {

using store::test_support::TempDir;

class LedgerCheckTest : public store::test_support::EveryBackend {};

// A ledger row and what the check says of its loan: the field it names, ""
// for none.
struct LedgerCase {
  std::string loan;
  Value referencia;
  Value valor;
  Value abonado;
  std::string field;
  std::string not_on = "";  // the backend that cannot hold the row as given
  Value empleado = "E1";
};

const std::vector<LedgerCase>& ledger_cases() {
  static const std::vector<LedgerCase> all = [] {
    std::string wide;  // 31 two-byte characters: 62 bytes
    for (int i = 0; i < 31; ++i) wide += "\xc3\xb1";
    const double kInf = std::numeric_limits<double>::infinity();
    const double kNaN = std::numeric_limits<double>::quiet_NaN();
    return std::vector<LedgerCase>{
        // Rows that fit.
        {"A-FITS", std::string(60, 'R'), 999999999999999.9, -999999999999999.9, ""},
        {"B-NULLS", Value{}, Value{}, Value{}, ""},
        // Each way a row does not fit.
        {"C-LONG", std::string(61, 'R'), 1.0, 0.0, "LIB.REFERENCIA"},
        {"D-WIDE", wide, 1.0, 0.0, "LIB.REFERENCIA"},
        {"E-ZERO", std::string("R\0R", 3), 1.0, 0.0, "LIB.REFERENCIA", "postgres"},
        {"F-VALOR", "R", 1e15, 0.0, "LIB.VALOR"},
        {"G-ABONADO", "R", 0.0, -1e15, "LIB.ABONADO"},
        {"H-INF", "R", kInf, 0.0, "LIB.VALOR"},
        {"I-TEXT", "R", std::string("diez"), 0.0, "LIB.VALOR", "postgres"},
        {"J-NAN", "R", 0.0, kNaN, "LIB.ABONADO", "sqlite"},  // SQLite keeps a NaN as NULL
        // Two rows of one loan that do not fit: the first in the table wins.
        {"K-TWO", "R", 1.0, 0.0, ""},
        {"K-TWO", std::string(61, 'S'), 1.0, 0.0, "LIB.REFERENCIA"},
        {"K-TWO", "R", -kInf, 0.0, "LIB.VALOR"},
        // No loan's statement reads a row without an employee.
        {"L-NOEMP", std::string(61, 'R'), 1e300, 0.0, "", "", Value{}},
    };
  }();
  return all;
}

// What the check found, each loan's problem as one text.
std::map<std::string, std::string> found(const payroll::LedgerProblems& problems) {
  std::map<std::string, std::string> out;
  for (const auto& [key, problem] : problems)
    out[key.first + "/" + key.second] = problem.field + " " + problem.value + ": " + problem.reason;
  return out;
}

// Of each loan's problem, the field it names.
std::map<std::string, std::string> fields_of(const std::map<std::string, std::string>& problems) {
  std::map<std::string, std::string> out;
  for (const auto& [loan, problem] : problems) out[loan] = problem.substr(0, problem.find(' '));
  return out;
}

// A store with the rows of `cases` in LIB, in their order, among sound ones,
// and connections to it for the check.
class LedgerStore : public FixtureStore {
 public:
  explicit LedgerStore(const StoreFactory& factory) : FixtureStore(factory, StoreRows()) {}

  // Adds the cases this backend can hold; answers the loan -> field expected.
  std::map<std::string, std::string> add(const std::vector<LedgerCase>& cases) {
    std::map<std::string, std::string> expected;
    StoreRows rows;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const LedgerCase& c = cases[i];
      if (c.not_on == connection().backend()) continue;
      rows.add(Table::LIB, {{"E1", "SOUND" + std::to_string(i), "2021-01-05", "NOM", 1.0, 0.0},
                            {c.empleado, c.loan, "2021-01-05", c.referencia, c.valor, c.abonado}});
      if (!c.field.empty()) expected.try_emplace("E1/" + c.loan, c.field);
    }
    FixtureStore::add(rows);
    return expected;
  }

  // The check over `parts` connections of their own.
  payroll::LedgerProblems check(std::size_t parts) {
    std::vector<std::unique_ptr<store::Connection>> connections;
    std::vector<store::RunData*> stores;
    for (std::size_t i = 0; i < parts; ++i) {
      connections.push_back(connect());
      stores.push_back(connections.back().get());
    }
    return payroll::check_ledger(stores);
  }

  // Whether the store has the index of suspect rows.
  bool has_suspect_index() {
    const std::string sql =
        connection().backend() == "sqlite"
            ? "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = 'LIB_SUSPECT'"
            : "SELECT count(*) FROM pg_indexes WHERE schemaname = current_schema() AND indexname = "
              "'lib_suspect'";
    auto result = connection().pass_through(sql);
    EXPECT_EQ(result->error_text(), "") << result->driver_error();
    return result->next() && result->value(0) == Value(std::int64_t{1});
  }
};

TEST_P(LedgerCheckTest, FindsEveryKindOfBadRowWithTheIndexAndWithout) {
  LedgerStore store(GetParam());
  const std::map<std::string, std::string> expected = store.add(ledger_cases());
  ASSERT_TRUE(store.has_suspect_index());

  const std::map<std::string, std::string> with_index = found(store.check(1));
  EXPECT_EQ(fields_of(with_index), expected);

  const auto same = [&](const std::map<std::string, std::string>& got, const std::string& how) {
    EXPECT_EQ(got, with_index) << how;
  };
  same(found(store.check(3)), "with the index, over 3 connections");
  store.must("DROP INDEX LIB_SUSPECT");
  ASSERT_FALSE(store.has_suspect_index());
  for (std::size_t parts : {1, 3, 16})
    same(found(store.check(parts)), "without it, " + std::to_string(parts));
}

// A store of an earlier zarvo has no index of suspects: it is no schema
// problem, the check finds what it found, and init adds the index. Loading
// LIB anew keeps it, and it takes in the rows written after.
TEST_P(LedgerCheckTest, InitAddsTheIndexAndLoadingLibKeepsIt) {
  LedgerStore store(GetParam());
  store.add({{"C-LONG", std::string(61, 'R'), 1.0, 0.0, "LIB.REFERENCIA"}});
  const auto before = found(store.check(1));
  ASSERT_EQ(before.size(), 1u);
  store.must("DROP INDEX LIB_SUSPECT");
  EXPECT_EQ(store.connection().schema_problems(), std::vector<std::string>{});
  EXPECT_EQ(found(store.check(1)), before) << "without the index";

  const ProcessResult init = run_zarvo({"init", "--db", store.db()});
  EXPECT_EQ(init.status, 0) << init.err;
  EXPECT_TRUE(store.has_suspect_index()) << "init adds it";
  EXPECT_EQ(store.connection().count(Table::LIB), 2u) << "init keeps the rows";
  EXPECT_EQ(found(store.check(1)), before) << "with it again";

  TempDir dir;
  const std::string csv = dir.file("lib.csv");
  std::ofstream(csv) << "EMPLEADO,N_PRESTAMO,FECHA,REFERENCIA,VALOR,ABONADO\n"
                     << "E1,P1,2021-01-31,CUOTA 2,500,500\nE1,P2,2021-02-15,CUOTA 3,500.5,0\n";
  const ProcessResult imported =
      run_zarvo({"import", "--db", store.db(), "--table", "LIB", "--replace", csv});
  EXPECT_EQ(imported.status, 0) << imported.err;
  EXPECT_TRUE(store.has_suspect_index()) << "--replace keeps it";
  EXPECT_EQ(store.connection().count(Table::LIB), 2u);
  EXPECT_EQ(found(store.check(1)), (std::map<std::string, std::string>{})) << "the rows replaced are gone";

  const std::string out = dir.file("out.csv");
  const ProcessResult exported = run_zarvo({"export", "--db", store.db(), "--table", "LIB", "--output", out});
  EXPECT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(read_file(out), read_file(csv));

  store.connection().insert(Table::LIB, Row{"E2", "P3", "2021-03-01", "R", 1e15, 0.0});
  EXPECT_EQ(fields_of(found(store.check(3))), (std::map<std::string, std::string>{{"E2/P3", "LIB.VALOR"}}))
      << "a row written after";
}

INSTANTIATE_TEST_SUITE_P(Backends, LedgerCheckTest,
                         ::testing::ValuesIn(store::test_support::store_factories()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace zarvo::testing
