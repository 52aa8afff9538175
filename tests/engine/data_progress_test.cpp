// The progress bar of the commands that may take long besides run, on
// every store: import and export count rows (what the user knows of the
// file and the table), close and undo the loans they have done; it is drawn
// only on a terminal, leaving what is written as it is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>

#include "engine/data/csv_record_count.h"
#include "tests/engine/close_fixture.h"
#include "tests/support/process.h"

namespace zarvo::testing {
namespace {

std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// `script` from util-linux: it runs a command on a terminal of its own.
bool have_script() {
  const ProcessResult version = run_process("script", {"--version"});
  return version.status == 0 && contains(version.out, "util-linux");
}

// zarvo with `args` on a terminal; what the terminal shows comes back.
ProcessResult zarvo_on_a_terminal(const std::vector<std::string>& args) {
  std::string command = std::string("exec ") + shell_quoted(ZARVO_BIN);
  for (const std::string& arg : args) command.append(" ").append(shell_quoted(arg));
  return run_process("script", {"--quiet", "--return", "--command", command, "/dev/null"});
}

TEST(CsvRecordsTest, CountsRecordsNotLines) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t records;
  };
  const Case cases[] = {
      {"empty", "", 0},
      {"header only", "A,B\n", 1},
      {"lines ended", "A,B\n1,2\n3,4\n", 3},
      {"last line without its end", "A,B\n1,2\n3,4", 3},
      {"CRLF", "A,B\r\n1,2\r\n", 2},
      {"a quoted line end", "A,B\n\"one\ntwo\",2\n3,4\n", 3},
      {"a doubled quote inside quotes", "A,B\n\"say \"\"hi\"\"\n\",2\n", 2},
  };
  store::test_support::TempDir folder;
  for (const Case& c : cases) {
    const std::string path = folder.file("in.csv");
    std::ofstream(path, std::ios::binary) << c.text;
    std::FILE* in = std::fopen(path.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    ASSERT_EQ(std::fgetc(in) == EOF, c.text.empty());
    std::rewind(in);
    EXPECT_EQ(payroll::csv_records(in), c.records) << c.name << ": " << ::testing::PrintToString(c.text);
    EXPECT_EQ(std::ftell(in), 0) << c.name << ": left where it was";
    std::fclose(in);
  }
  // A pipe cannot be read twice: not counted, nothing taken from it.
  std::FILE* pipe = ::popen("printf 'A\\n1\\n'", "r");
  ASSERT_NE(pipe, nullptr);
  EXPECT_EQ(payroll::csv_records(pipe), 0u);
  EXPECT_EQ(std::fgetc(pipe), 'A');
  ::pclose(pipe);
}

class DataProgressTest : public store::test_support::EveryBackend {};

TEST_P(DataProgressTest, ImportAndExportCountRowsOnATerminal) {
  if (!have_script()) GTEST_SKIP() << "needs `script` from util-linux to give zarvo a terminal";
  const FixtureStore store(GetParam(), StoreRows());
  store::test_support::TempDir folder;
  constexpr int kRows = 300;
  const std::string csv = folder.file("periods.csv");
  {
    std::ofstream out(csv);
    out << "CODIGO,F_INI,F_FIN\n";
    for (int i = 0; i < kRows; ++i) out << "P" << i << ",2021-03-01,2021-03-31\n";
  }
  const ProcessResult imported = zarvo_on_a_terminal({"import", "--db", store.db(), "--table", "CPR", csv});
  ASSERT_EQ(imported.status, 0) << imported.out;
  const std::string all = std::to_string(kRows) + "/" + std::to_string(kRows) + " rows";
  EXPECT_TRUE(contains(imported.out, all)) << imported.out;
  EXPECT_FALSE(contains(imported.out, "bytes")) << imported.out;
  EXPECT_TRUE(contains(imported.out, std::to_string(kRows) + " rows loaded into CPR")) << imported.out;

  const std::string drawn = folder.file("drawn.csv"), plain = folder.file("plain.csv");
  const ProcessResult exported =
      zarvo_on_a_terminal({"export", "--db", store.db(), "--table", "CPR", "--output", drawn});
  ASSERT_EQ(exported.status, 0) << exported.out;
  EXPECT_TRUE(contains(exported.out, "\r[")) << exported.out;
  EXPECT_TRUE(contains(exported.out, all)) << exported.out;

  // Without a terminal no bar; the file is the same either way.
  const ProcessResult quiet = run_zarvo({"export", "--db", store.db(), "--table", "CPR", "--output", plain});
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_FALSE(contains(quiet.err, "\r")) << quiet.err;
  const std::string written = read_file(plain);
  EXPECT_EQ(read_file(drawn), written);
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), kRows + 1);
}

// Whether `text` holds a bar's count of loans: a carriage return, digits,
// then " loans  ".
bool has_loans_bar(const std::string& text) {
  for (std::size_t at = text.find('\r'); at != std::string::npos; at = text.find('\r', at + 1)) {
    std::size_t end = at + 1;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    if (end > at + 1 && text.compare(end, 8, " loans  ") == 0) return true;
  }
  return false;
}

TEST_P(DataProgressTest, CloseAndUndoDrawTheBarOnATerminal) {
  if (!have_script()) GTEST_SKIP() << "needs `script` from util-linux to give zarvo a terminal";
  CloseStore store(GetParam());
  store.add_loan("L1", 1000);
  store.add_loan("L2", 1000);
  const std::string entries = store.file("entries.csv");
  const std::int64_t run = store.run("2021-02-1", entries);
  const ProcessResult closed =
      zarvo_on_a_terminal({"close", "--db", store.db(), "--run", std::to_string(run), "--entries", entries});
  ASSERT_EQ(closed.status, 0) << closed.out;
  EXPECT_TRUE(has_loans_bar(closed.out)) << closed.out;
  const ProcessResult undone = zarvo_on_a_terminal({"close", "--db", store.db(), "--undo", "1"});
  ASSERT_EQ(undone.status, 0) << undone.out;
  EXPECT_TRUE(has_loans_bar(undone.out)) << undone.out;
  EXPECT_DOUBLE_EQ(store.balance("L1"), 1000);
  // Without a terminal, no bar.
  const ProcessResult quiet = store.close(run, entries);
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_FALSE(contains(quiet.err, "\r")) << quiet.err;
}

INSTANTIATE_TEST_SUITE_P(Backends, DataProgressTest,
                         ::testing::ValuesIn(store::test_support::store_factories()),
                         [](const ::testing::TestParamInfo<StoreFactory>& info) { return info.param.name; });

}  // namespace
}  // namespace zarvo::testing
