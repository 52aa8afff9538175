// A loan's whole life on every store: run and closed period after period
// until it is paid off, each period's deductions and the balance after its
// close must be what zarvo schedule predicted before the first run.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "tests/engine/close_fixture.h"

namespace zarvo::testing {
namespace {

class CycleTest : public store::test_support::EveryBackend {};

struct Period {
  std::string code;
  double installment = 0, interest = 0, percentage = 0, balance = 0;
};

std::vector<std::string> cells_of(const std::string& line) {
  std::vector<std::string> cells;
  std::istringstream in(line);
  for (std::string cell; std::getline(in, cell, ',');) cells.push_back(cell);
  return cells;
}

// The schedule's CSV lines: period,from,to,generated,installment,interest,percentage,balance.
std::vector<Period> scheduled(const std::string& csv) {
  std::vector<Period> periods;
  std::istringstream in(csv);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    const auto f = cells_of(line);
    if (f.size() != 8) {
      ADD_FAILURE() << "bad schedule line: " << line;
      continue;
    }
    periods.push_back({f[0], std::stod(f[4]), std::stod(f[5]), std::stod(f[6]), std::stod(f[7])});
  }
  return periods;
}

// Loan L1's amounts by concept in a run's CSV output.
std::map<std::string, double> posted_for_l1(const std::string& csv) {
  std::map<std::string, double> amounts;
  std::istringstream in(csv);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    const auto f = cells_of(line);
    if (f.size() == 4 && f[1] == "L1") amounts[f[2]] += std::stod(f[3]);
  }
  return amounts;
}

TEST_P(CycleTest, RunAndCloseUntilPaidOffGivesTheSchedule) {
  for (const char* method : {"N", "D"}) {
    CloseStore store(GetParam());
    store.add_loan("L1", 1000);
    store.add_loan("L2", 5000);  // another loan in the same runs, not in the schedule
    ASSERT_TRUE(store.connection().change_setting("MSP:TpCalcInt", method));
    const ProcessResult schedule =
        run_zarvo({"schedule", "--db", store.db(), "--loan", "L1", "--payroll-type", "QUIN", "--from",
                   "2021-02-1", "--format", "csv"});
    ASSERT_EQ(schedule.status, 0) << method << ": " << schedule.err;
    const std::vector<Period> predicted = scheduled(schedule.out);
    ASSERT_FALSE(predicted.empty()) << method;
    ASSERT_DOUBLE_EQ(predicted.back().balance, 0) << method << ": the schedule pays it off\n" << schedule.out;

    for (std::size_t i = 0; i < predicted.size(); ++i) {
      const Period& p = predicted[i];
      const std::string where = std::string(method) + ", period " + p.code;
      ASSERT_FALSE(p.code.empty()) << where << ": every period is in the store";
      const std::string entries = store.file("entries-" + std::to_string(i) + ".csv");
      const std::int64_t run = store.run(p.code, entries);
      const ProcessResult closed = store.close(run, entries);
      ASSERT_EQ(closed.status, 0) << where << ": " << closed.err;
      auto posted = posted_for_l1(read_file(entries));
      EXPECT_DOUBLE_EQ(posted["CUO"], p.installment) << where;
      EXPECT_DOUBLE_EQ(posted["INT"], p.interest) << where;
      EXPECT_DOUBLE_EQ(posted["PCT"], p.percentage) << where;
      EXPECT_DOUBLE_EQ(store.balance("L1"), p.balance) << where;
    }
    EXPECT_EQ(store.closes().size(), predicted.size()) << method;
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, CycleTest, ::testing::ValuesIn(store::test_support::store_factories()),
                         [](const ::testing::TestParamInfo<StoreFactory>& info) { return info.param.name; });

}  // namespace
}  // namespace zarvo::testing
