// A second Ctrl-C or SIGTERM ends a run at once, for a run that does not
// come to a stop (here one waiting for a lock another connection holds):
// its partial files go first, and it ends with the documented status.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/fixture_store.h"
#include "tests/support/process.h"

namespace zarvo::testing {
namespace {

using store::test_support::TempDir;
namespace fs = std::filesystem;

class SecondSignalTest : public store::test_support::EveryBackend {};

std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The partial files in `folder`, by name.
std::vector<std::string> partial_files(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().string().ends_with(".partial")) names.push_back(entry.path().filename().string());
  return names;
}

TEST_P(SecondSignalTest, TheSecondSignalRemovesThePartialFilesAndEndsTheRun) {
  struct Case {
    std::string name;
    std::string first, second;  // the signals, by name
    int status;
  };
  const std::vector<Case> cases = {
      {"Ctrl-C twice", "INT", "INT", 130},
      {"SIGTERM twice", "TERM", "TERM", 143},
      {"Ctrl-C, then SIGTERM", "INT", "TERM", 143},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixtureStore store(GetParam(), StoreRows()
                                       .add(Table::TNM, {{"MENS", 30.0, 1000.0, 30.0}})
                                       .add(Table::CPR, {{"2021-03", "2021-03-01", "2021-03-31"}}));
    store::Connection* connection = &store.connection();
    // Held until the run has ended: the run waits for the journal.
    connection->begin();
    if (connection->backend() == "postgres") {
      ASSERT_EQ(connection->pass_through("LOCK TABLE RUNS IN ACCESS EXCLUSIVE MODE")->error_text(), "");
    } else {
      connection->insert(Table::VSV, Row{"HELD", "1", "a write lock held", "A"});
    }
    const TempDir folder;
    std::string run = shell_quoted(ZARVO_BIN);
    for (const std::string& arg : std::vector<std::string>{
             "run", "--db", store.db(), "--period", "2021-03", "--payroll-type", "MENS", "--output",
             folder.file("entries.csv"), "--report", folder.file("report.json")}) {
      // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on " " + text.
      run += ' ';
      run += shell_quoted(arg);
    }
    // What the folder holds once the run waits (both partial files made),
    // then its exit status.
    const std::string folder_text = shell_quoted(folder.path().string());
    const std::string script = run + " & pid=$!; n=0; while [ \"$(ls " + folder_text +
                               " | grep -c partial)\" -lt 2 ] && [ $n -lt 300 ]; do sleep 0.1; n=$((n+1)); " +
                               "done; sleep 0.2; ls " + folder_text + "; kill -" + c.first +
                               " $pid; sleep 0.3; kill -" + c.second + " $pid; wait $pid; echo status $?";
    const ProcessResult r = run_process("sh", {"-c", script});
    connection->commit();
    EXPECT_NE(r.out.find("entries.csv."), std::string::npos) << "no partial output while waiting: " << r.out;
    EXPECT_NE(r.out.find("report.json."), std::string::npos) << "no partial report while waiting: " << r.out;
    EXPECT_NE(r.out.find("status " + std::to_string(c.status)), std::string::npos) << r.out << r.err;
    EXPECT_EQ(partial_files(folder.path()), std::vector<std::string>{}) << r.err;
    EXPECT_FALSE(fs::exists(folder.file("entries.csv")));
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, SecondSignalTest,
                         ::testing::ValuesIn(store::test_support::store_factories()),
                         [](const ::testing::TestParamInfo<StoreFactory>& info) { return info.param.name; });

}  // namespace
}  // namespace zarvo::testing
