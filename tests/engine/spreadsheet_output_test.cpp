// The CSV outputs as spreadsheets and pipes take them, on every backend:
// --bom puts the UTF-8 byte order mark before exactly the bytes written
// without it (and a run's output with the mark still closes), and an
// --output, --report or --svg of "-" is standard output, never a file
// named "-".
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "tests/engine/close_fixture.h"

namespace zarvo::testing {
namespace {

namespace fs = std::filesystem;

// Parameterized by a StoreFactory: the TEST_P bodies run once for each factory given to
// INSTANTIATE_TEST_SUITE_P at the end, and each builds its own CloseStore from GetParam().
class SpreadsheetOutputTest : public store::test_support::EveryBackend {};

// Three bytes with no NUL among them, so it can be appended and compared as a plain C string.
constexpr const char* kMark = "\xEF\xBB\xBF";

// Only the path of "x" is used: its parent is the folder that store.file() names files in.
std::string folder_of(const CloseStore& store) { return fs::path(store.file("x")).parent_path().string(); }

// `args` run by zarvo inside `folder`, so that a file named "-" would land there.
ProcessResult zarvo_in(const std::string& folder, const std::vector<std::string>& args) {
  // `&&` keeps zarvo from starting in the wrong folder when cd fails, and exec makes the status
  // that of zarvo itself. ZARVO_BIN is looked up after the cd, so a relative path would be taken
  // from `folder`. The quoting is plain single quotes: an argument that holds one would break the
  // command.
  std::string command = "cd '" + folder + "' && exec '" + std::string(ZARVO_BIN) + "'";
  for (const auto& arg : args) command += " '" + arg + "'";
  return run_process("/bin/sh", {"-c", command});
}

// Takes `args` by value, so a caller's base command stays as it was and can be extended again.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& extra) {
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// One CSV output: the command, and where its bytes are found once it ran.
struct CsvOutput {
  const char* what;
  // Commands that write to standard output ignore `file`.
  std::function<std::vector<std::string>(CloseStore&, const std::string& file)> args;
  bool to_file;  // the bytes are in `file`; else on standard output
};

std::vector<CsvOutput> csv_outputs() {
  // Captures nothing and is copied into the std::function below, which outlives this call; a
  // capture by reference there would dangle.
  const auto run = [](CloseStore& s) {
    return std::vector<std::string>{"run",       "--db",           s.db(), "--period",
                                    "2021-02-1", "--payroll-type", "QUIN", "--threads",
                                    "2",         "--on-sql-error", "stop"};
  };
  return {
      {"run --output",
       [run](CloseStore& s, const std::string& f) {
         return with(run(s), {"--output", f});
       },
       true},
      {"run to standard output", [run](CloseStore& s, const std::string&) { return run(s); }, false},
      {"export --output",
       [](CloseStore& s, const std::string& f) {
         return std::vector<std::string>{"export", "--db", s.db(), "--table", "MSP", "--output", f};
       },
       true},
      {"export to standard output",
       [](CloseStore& s, const std::string&) {
         return std::vector<std::string>{"export", "--db", s.db(), "--table", "CPR"};
       },
       false},
      {"schedule --format csv",
       [](CloseStore& s, const std::string&) {
         return std::vector<std::string>{"schedule",  "--db",           s.db(), "--loan",
                                         "L1",        "--payroll-type", "QUIN", "--from",
                                         "2021-02-1", "--format",       "csv"};
       },
       false},
      {"merge --output",
       [](CloseStore& s, const std::string& f) {
         // Reads shard.csv, which the test must have written before it runs this case.
         return std::vector<std::string>{"merge", "--output", f, s.file("shard.csv")};
       },
       true},
  };
}

TEST_P(SpreadsheetOutputTest, TheByteOrderMarkPrecedesExactlyTheBytesWrittenWithoutIt) {
  CloseStore store(GetParam());
  store.add_loan("L1", 1000);
  store.add_loan("L2", 5000);
  // Comes before the loop because the merge case takes this file as its input.
  store.run("2021-02-1", store.file("shard.csv"));
  const std::string folder = folder_of(store);
  for (const CsvOutput& c : csv_outputs()) {
    // The same two names serve each round; a case with to_file false leaves them alone and is
    // judged by its captured output.
    const std::string plain_file = store.file("plain.csv"), marked_file = store.file("marked.csv");
    const ProcessResult plain = zarvo_in(folder, c.args(store, plain_file));
    ASSERT_EQ(plain.status, 0) << c.what << ": " << plain.err;
    // No close comes between the two commands, so both start from the same balances and their
    // bytes can be compared.
    const ProcessResult marked = zarvo_in(folder, with(c.args(store, marked_file), {"--bom"}));
    ASSERT_EQ(marked.status, 0) << c.what << " --bom: " << marked.err;
    const std::string expected = std::string(kMark).append(c.to_file ? read_file(plain_file) : plain.out);
    const std::string got = c.to_file ? read_file(marked_file) : marked.out;
    // The mark alone is 3 bytes, so this demands that the plain command wrote something; otherwise
    // two outputs of nothing but the mark would pass as equal.
    EXPECT_GT(expected.size(), 3u) << c.what;
    EXPECT_EQ(got, expected) << c.what << " --bom";
  }
}

TEST_P(SpreadsheetOutputTest, ARunsOutputWithTheMarkClosesAsItsDigestSays) {
  CloseStore store(GetParam());
  store.add_loan("L1", 1000);
  const std::string entries = store.file("entries.csv");
  const std::int64_t run = store.run("2021-02-1", entries, {"--bom"});
  // An ASSERT, since the close and the merge below prove nothing about the mark if the file lacks
  // it.
  ASSERT_TRUE(read_file(entries).starts_with(kMark));
  const ProcessResult closed = store.close(run, entries);
  EXPECT_EQ(closed.status, 0) << closed.err;
  // 1000 - 400 = 600; an installment not taken would leave 1000, one taken twice 200.
  EXPECT_DOUBLE_EQ(store.balance("L1"), 600) << "the installment of 400 was taken";
  // Merged, the mark is read past: the entries come out as they were.
  const ProcessResult merged = run_zarvo({"merge", entries});
  EXPECT_EQ(merged.status, 0) << merged.err;
  // merge runs without --bom, so its output should start at the header. Putting one mark back must
  // give the file again; had merge passed the mark through, there would be two and the comparison
  // would fail.
  EXPECT_EQ(std::string(kMark).append(merged.out), read_file(entries));
}

TEST_P(SpreadsheetOutputTest, TheMarkIsForCsvAloneAndAJsonOutputWithItIsABadCommandLine) {
  CloseStore store(GetParam());
  store.add_loan("L1", 1000);
  const std::string out = store.file("out.json");
  // Two cases ask for JSON by name; schedule gives no --format and is refused as well, so its
  // default is not CSV. none.json is not created here: the flag has to be refused before the
  // missing input is noticed, or the message would be another.
  const std::vector<std::string> cases[] = {
      {"run", "--db", store.db(), "--period", "2021-02-1", "--payroll-type", "QUIN", "--format", "json",
       "--bom", "--output", out},
      {"schedule", "--db", store.db(), "--loan", "L1", "--payroll-type", "QUIN", "--from", "2021-02-1",
       "--bom"},
      {"merge", "--format", "json", "--bom", "--output", out, store.file("none.json")},
  };
  for (const auto& args : cases) {
    const ProcessResult r = run_zarvo(args);
    EXPECT_EQ(r.status, 1) << args[0] << ": " << r.err;
    EXPECT_NE(r.err.find("--bom is for the CSV format only"), std::string::npos) << args[0] << ": " << r.err;
    EXPECT_TRUE(r.out.empty()) << args[0];
    // The refusal must come before the output file is opened, so not even an empty one is left
    // behind.
    EXPECT_FALSE(fs::exists(out)) << args[0];
  }
  EXPECT_TRUE(payroll::read_runs(store.connection()).empty()) << "no run was journaled";
}

// One output flag given "-": what must come out on standard output.
struct DashCase {
  const char* what;
  std::function<std::vector<std::string>(CloseStore&)> args;
  // May run zarvo itself to write that file, so it is called before the command under test.
  std::function<std::string(CloseStore&)> expected_out;  // the bytes the same command writes to a file
};

TEST_P(SpreadsheetOutputTest, ADashIsStandardOutputForEveryOutputFlag) {
  CloseStore store(GetParam());
  store.add_loan("L1", 1000);
  const std::string entries = store.file("entries.csv");
  // Writes the reference bytes for the run and merge cases: a merge of a single file gives that
  // file back.
  store.run("2021-02-1", entries);
  const auto run = [](CloseStore& s, std::vector<std::string> extra) {
    return with(
        {"run", "--db", s.db(), "--period", "2021-02-1", "--payroll-type", "QUIN", "--on-sql-error", "stop"},
        extra);
  };
  const DashCase cases[] = {
      {"run --output -",
       [&](CloseStore& s) {
         return run(s, {"--output", "-"});
       },
       [&](CloseStore&) { return read_file(entries); }},
      {"merge --output -",
       [&](CloseStore&) {
         return std::vector<std::string>{"merge", "--output", "-", entries};
       },
       [&](CloseStore&) { return read_file(entries); }},
      {"export --output -",
       [&](CloseStore& s) {
         return std::vector<std::string>{"export", "--db", s.db(), "--table", "CPR", "--output", "-"};
       },
       [&](CloseStore& s) {
         const std::string file = s.file("cpr.csv");
         // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not
         // compile in a lambda that returns a string.
         EXPECT_EQ(run_zarvo({"export", "--db", s.db(), "--table", "CPR", "--output", file}).status, 0);
         return read_file(file);
       }},
      {"schedule --svg -",
       [&](CloseStore& s) {
         return std::vector<std::string>{"schedule", "--db",   s.db(),      "--loan", "L1", "--payroll-type",
                                         "QUIN",     "--from", "2021-02-1", "--svg",  "-"};
       },
       [&](CloseStore& s) {
         const std::string file = s.file("chart.svg");
         EXPECT_EQ(run_zarvo({"schedule", "--db", s.db(), "--loan", "L1", "--payroll-type", "QUIN", "--from",
                              "2021-02-1", "--svg", file})
                       .status,
                   0);
         return read_file(file);
       }},
  };
  const std::string folder = folder_of(store);
  for (const DashCase& c : cases) {
    const std::string expected = c.expected_out(store);
    // Guards the comparison below, which two empty strings would satisfy.
    ASSERT_FALSE(expected.empty()) << c.what;
    // Run inside the store's folder, so that a "-" taken as a relative file name would show up
    // where the last check looks.
    const ProcessResult r = zarvo_in(folder, c.args(store));
    EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
    EXPECT_EQ(r.out, expected) << c.what;
    EXPECT_FALSE(fs::exists(fs::path(folder) / "-")) << c.what << ": no file named '-'";
  }
}

TEST_P(SpreadsheetOutputTest, AReportOfADashGoesToStandardOutputWhenTheEntriesGoToAFile) {
  CloseStore store(GetParam());
  store.add_loan("L1", 1000);
  const std::string folder = folder_of(store);
  const std::string entries = store.file("entries.csv");
  // Leaves --output out, so that the part that succeeds and the refused ones below can each add
  // their own.
  const std::vector<std::string> run{"run",       "--db",           store.db(), "--period",
                                     "2021-02-1", "--payroll-type", "QUIN",     "--report",
                                     "-",         "--on-sql-error", "stop"};
  const ProcessResult r = zarvo_in(folder, with(run, {"--output", entries}));
  ASSERT_EQ(r.status, 0) << r.err;
  // With exceptions off, bad input gives a discarded value instead of a throw. The whole of
  // standard output must be one JSON document, so a CSV line mixed in fails here too.
  const auto report = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_FALSE(report.is_discarded()) << "standard output is the report:\n" << r.out;
  // This is the only run made on the store so far, so back() is the one just reported.
  EXPECT_EQ(report["run_id"], payroll::read_runs(store.connection()).back().id);
  EXPECT_EQ(report["status"], "completed");
  EXPECT_FALSE(read_file(entries).empty());
  EXPECT_FALSE(fs::exists(fs::path(folder) / "-"));

  // With the entries on standard output too, by default or by name, the
  // two would be mixed.
  for (const auto& entries_too :
       {std::vector<std::string>{}, std::vector<std::string>{"--output", "/dev/stdout"}}) {
    // The empty list leaves the entries to their default; /dev/stdout reaches the same place under
    // a file name, so a test for "-" or a missing flag alone would let it through.
    const ProcessResult both = zarvo_in(folder, with(run, entries_too));
    EXPECT_EQ(both.status, 1) << both.err;
    EXPECT_NE(both.err.find("--report - and the entries would both go to standard output"), std::string::npos)
        << both.err;
    // Refused before either output starts: neither the report nor any entry has been written.
    EXPECT_TRUE(both.out.empty()) << both.out;
    EXPECT_FALSE(fs::exists(fs::path(folder) / "-"));
  }
}

// The factory's name becomes the suffix of the test name, so it must be unique and hold only
// letters, digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Backends, SpreadsheetOutputTest,
                         ::testing::ValuesIn(store::test_support::store_factories()),
                         [](const ::testing::TestParamInfo<StoreFactory>& info) { return info.param.name; });

}  // namespace
}  // namespace zarvo::testing
