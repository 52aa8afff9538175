// An unknown period, payroll type or loan, as every command that takes one
// refuses it: the message names the stored codes nearest to it, those that
// differ in letter case alone first, on every backend.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fixture_store.h"
#include "tests/support/store_rows.h"
#include "tests/support/process.h"

namespace zarvo::testing {
namespace {

class UnknownCodesTest : public store::test_support::EveryBackend {};

TEST_P(UnknownCodesTest, TheMessageNamesTheNearestStoredCodes) {
  StoreRows rows;
  for (const char* code : {"QUIN", "MENS", "SEMA"}) rows.add(Table::TNM, {{code, 15.0, 1.0, 1.0}});
  for (const char* code : {"2021-01-1", "2021-02-1", "2021-02-2", "2021-03-1", "2022-07-2"})
    rows.add(Table::CPR, {{code, "2021-02-01", "2021-02-15"}});
  rows.add(Table::CMP, {{"T1", "CUO", "INT", 0.0, "PCT", 0.0}});
  for (const char* loan : {"L-100", "L-200", "l-300", "L-300X", "M-1"})
    rows.add(Table::MSP, {FortnightLoan{loan, "E1"}.row()});
  const FixtureStore store(GetParam(), rows);
  struct Case {
    const char* name;
    std::vector<std::string> args;  // after the command and --db
    std::string command;
    std::string says;
  };
  const std::vector<std::string> period{"--period", "2021-02-2"}, type{"--payroll-type", "QUIN"};
  const auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Case cases[] = {
      // letter case first, then the nearest by edits among those around it,
      // ties in byte order
      {"payroll type in lower case", with({"--period", "2021-02-2", "--payroll-type", "quin"}, {}), "run",
       "unknown payroll type 'quin': no such row in TNM; the nearest stored: QUIN, MENS, SEMA"},
      {"period one digit off", with({"--period", "2021-02-3"}, type), "check",
       "unknown period '2021-02-3': no such row in CPR; the nearest stored: 2021-02-1, 2021-02-2, 2021-01-1"},
      {"loan in upper case", with(with(period, type), {"--loan", "L-300"}), "explain",
       "unknown loan 'L-300': no such N_PRESTAMO in MSP; the nearest stored: l-300, L-100, L-200"},
      {"loan of run", with(with(period, type), {"--loan", "L-20"}), "run",
       "unknown loan 'L-20': no such N_PRESTAMO in MSP; the nearest stored: L-200, L-100, L-300X"},
      {"loan of schedule",
       {"--loan", "M-2", "--payroll-type", "QUIN", "--from", "2021-02-1"},
       "schedule",
       "unknown loan M-2: no such N_PRESTAMO in MSP; the nearest stored: M-1, L-200, L-100"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{c.command, "--db", store.db()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult r = run_zarvo(args);
    EXPECT_EQ(r.status, 2) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find("zarvo: " + c.says + "\n"), std::string::npos)
        << c.name << "\n expected: " << c.says << "\n got:      " << r.err;
  }
}

TEST_P(UnknownCodesTest, AnEmptyTableIsSaidToHoldNone) {
  const FixtureStore store(GetParam(), StoreRows());
  const ProcessResult r =
      run_zarvo({"run", "--db", store.db(), "--period", "2021-02-2", "--payroll-type", "QUIN"});
  EXPECT_EQ(r.status, 2) << r.err;
  const std::string says = "unknown period '2021-02-2': no such row in CPR; CPR holds none\n";
  EXPECT_NE(r.err.find(says), std::string::npos) << "expected: " << says << "got: " << r.err;
}

INSTANTIATE_TEST_SUITE_P(Backends, UnknownCodesTest,
                         ::testing::ValuesIn(store::test_support::store_factories()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace zarvo::testing
