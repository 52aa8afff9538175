// Whole-number options as a user may type them: read in decimal only, and
// refused (exit 1, before anything is read or written) when they are not a
// decimal number or lie beyond their range, the value shown cut.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/store/store_factories.h"
#include "tests/support/process.h"
#include "zarvo/command_line_number.h"

namespace zarvo::testing {
namespace {

using store::test_support::TempDir;

// Tests how whole numbers are read at two levels. read_command_line_number is first called
// directly with a text and its bounds, then the zarvo program is run with similar values and
// judged by its status, its stderr and the files it leaves. The program tests make a store with
// init first, so that a refusal comes from the option under test and not from a missing store.
bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Far too long for 64 bits, and long enough to show whether a message cuts the value it quotes.
const std::string k300Digits(300, '9');

struct ReadCase {
  std::string text;
  // Both bounds belong to the range: with 1 and 1024, the text 0001024 is accepted and 1025 is
  // refused.
  std::uint64_t low, high;
  std::optional<std::uint64_t> value;  // none: refused
  std::string problem;                 // the start of the problem when refused
};

TEST(NumberOptionsTest, ReadsDecimalOnlyAndNeverClamps) {
  const ReadCase cases[] = {
      // Decimal, leading zeros and all.
      {"8", 1, 1024, 8, ""},
      {"010", 1, 1024, 10, ""},
      {"0001024", 1, 1024, 1024, ""},
      {"9223372036854775807", 1, 9223372036854775807ULL, 9223372036854775807ULL, ""},
      // Not a decimal number.
      {"0x10", 1, 1024, std::nullopt, "not a number: 0x10"},
      {"0X1F", 1, 1024, std::nullopt, "not a number: 0X1F"},
      {"1e2", 1, 1024, std::nullopt, "not a number: 1e2"},
      {"2.0", 1, 1024, std::nullopt, "not a number: 2.0"},
      {"-1", 1, 1024, std::nullopt, "not a number: -1"},
      {"+5", 1, 1024, std::nullopt, "not a number: +5"},
      {" 5", 1, 1024, std::nullopt, "not a number: ' 5'"},
      {"5 ", 1, 1024, std::nullopt, "not a number: '5 '"},
      {"", 1, 1024, std::nullopt, "not a number: ''"},
      {"abc", 1, 1024, std::nullopt, "not a number: abc"},
      // Beyond the range, however far.
      {"0", 1, 1024, std::nullopt, "out of range: 0 (from 1 to 1024)"},
      {"1025", 1, 1024, std::nullopt, "out of range: 1025 (from 1 to 1024)"},
      {"9223372036854775808", 1, 9223372036854775807ULL, std::nullopt, "out of range: 9223372036854775808"},
      {"99999999999999999999", 1, 9223372036854775807ULL, std::nullopt, "out of range: 99999999999999999999"},
      {k300Digits, 1, 1024, std::nullopt, "out of range: '999999999999999999999999'"},
  };
  for (const ReadCase& c : cases) {
    // Starting from a nonempty text shows that a successful read clears the problem; starting from
    // "" would also pass if it were left untouched.
    std::string problem = "unset";
    const auto got = payroll::read_command_line_number(c.text, c.low, c.high, problem);
    EXPECT_EQ(got, c.value) << "'" << c.text << "' in [" << c.low << ", " << c.high << "]: " << problem;
    if (c.value) {
      EXPECT_EQ(problem, "") << c.text;
    } else {
      // rfind from position 0 can match only at the start, so this is a prefix test. An expected
      // problem may therefore leave out the range that follows the value.
      EXPECT_EQ(problem.rfind(c.problem, 0), 0u)
          << c.text << ": expected '" << c.problem << "...', got '" << problem << "'";
      // Holds for the 300-digit value too, which alone would exceed this length if it were quoted
      // whole.
      EXPECT_LT(problem.size(), 120u) << c.text << ": " << problem;
    }
  }
}

// Each option on the command line, with a value of each wrong kind.
TEST(NumberOptionsTest, EveryWholeNumberOptionRefusesWhatIsNotADecimalInRange) {
  TempDir folder;
  const std::string db = folder.file("payroll.db");
  ASSERT_EQ(run_zarvo({"init", "--db", db}).status, 0);
  // Only a path at this point: no file is made here, so its absence after each command shows that
  // demo stopped before writing.
  const std::string demo_db = folder.file("demo.db");
  const std::vector<std::string> run{"run", "--db", db, "--period", "P", "--payroll-type", "T"};
  const std::vector<std::string> demo{"demo", "--db", demo_db};
  const std::vector<std::string> schedule{"schedule",       "--db", db,       "--loan", "L",
                                          "--payroll-type", "T",    "--from", "P"};
  const std::vector<std::string> close{"close", "--db", db};
  struct Option {
    std::vector<std::string> command;
    std::string name;
    // For a shard this is the whole "1/1025", of which only the part after the slash is too big.
    std::string too_big;             // just beyond its range
    std::vector<std::string> after;  // what else the command needs
  };
  const Option options[] = {
      {run, "--threads", "1025", {}},
      {run, "--shard", "1/1025", {}},
      {demo, "--loans", "10000001", {}},
      {demo, "--threads", "1025", {}},
      {schedule, "--periods", "601", {}},
      {close, "--run", "9223372036854775808", {"--entries", folder.file("entries.csv")}},
      {close, "--undo", "9223372036854775808", {}},
  };
  struct Value {
    std::string text;
    std::string problem;
  };
  for (const Option& option : options) {
    // A shard is two numbers around a slash. Each wrong value is put in one half beside a valid
    // other half, so that both halves are tried: "0x1/2" for the first, "1/1e1" for the second.
    // The message quotes the wrong half alone, which is why substr(2) drops the "1/" and "1/1025"
    // expects "out of range: 1025".
    const bool shard = option.name == "--shard";
    const std::vector<Value> values{
        {shard ? "0x1/2" : "0x10", "not a number: 0x1"},
        {shard ? "1/1e1" : "1e1", "not a number: 1e1"},
        {shard ? "-1/2" : "-1", "not a number: -1"},
        {shard ? "1/ 2" : " 2", "not a number: ' 2'"},
        {shard ? "0/2" : "0", "out of range: 0"},
        {option.too_big, "out of range: " + option.too_big.substr(shard ? 2 : 0)},
        {shard ? "1/" + k300Digits : k300Digits, "out of range: '999999999999999999999999'"},
    };
    for (const Value& value : values) {
      std::vector<std::string> args = option.command;
      args.push_back(option.name);
      args.push_back(value.text);
      // The command's other arguments are complete, so the wrong number is the only reason left to
      // refuse it.
      args.insert(args.end(), option.after.begin(), option.after.end());
      // Cut to 30 characters so that the 300-digit value does not flood a failure message.
      const std::string what = args[0] + " " + option.name + " " + value.text.substr(0, 30);
      const ProcessResult r = run_zarvo(args);
      EXPECT_EQ(r.status, 1) << what << "\n" << r.err;
      // The message must name the option, since a command such as run takes several numbers.
      EXPECT_TRUE(contains(r.err, option.name + ": ")) << what << "\n" << r.err;
      EXPECT_TRUE(contains(r.err, value.problem)) << what << ": expected '" << value.problem << "', got\n"
                                                  << r.err;
      // Thirty nines in a row can come only from the 300-digit value, and the shortened form
      // expected above has fewer.
      EXPECT_FALSE(contains(r.err, std::string(30, '9'))) << what << ": the value is shown whole\n" << r.err;
      EXPECT_FALSE(std::filesystem::exists(demo_db)) << what;
    }
  }
}

// A leading zero is no octal: 010 is ten.
TEST(NumberOptionsTest, ALeadingZeroReadsAsDecimal) {
  TempDir folder;
  const std::string db = folder.file("payroll.db");
  ASSERT_EQ(run_zarvo({"init", "--db", db}).status, 0);
  // The new store holds no closes, so the undo has to fail, and its message tells which number was
  // read: ten, where octal would give 8. The blank after "no close 10 " keeps a longer number such
  // as 100 from matching.
  const ProcessResult undo = run_zarvo({"close", "--db", db, "--undo", "010"});
  EXPECT_EQ(undo.status, 2) << undo.err;
  EXPECT_TRUE(contains(undo.err, "no close 10 ")) << undo.err;
  const ProcessResult demo =
      run_zarvo({"demo", "--db", folder.file("demo.db"), "--loans", "010", "--threads", "02"});
  // Here the numbers are accepted and used: 010 makes ten loans, and 02 is a valid thread count.
  EXPECT_EQ(demo.status, 0) << demo.err;
  EXPECT_TRUE(contains(demo.err, "demo store with 10 loans")) << demo.err;
}

}  // namespace
}  // namespace zarvo::testing
