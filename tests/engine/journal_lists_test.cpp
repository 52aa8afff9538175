// What a user is shown to find the run to close and the close to undo, on
// every store: the ID and the close command a run ends with, the runs and
// closes tables (and their tsv and json), and that a run that did not
// finish says its totals are partial.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/engine/close_fixture.h"

namespace zarvo::testing {
namespace {

// Runs the built program as a child process and compares its printed text with what the journal
// itself holds, read back over the store's own connection. The three list tests share the history
// built by ThreeRuns, so its fixed run and close IDs are what their expected rows rest on. The
// last two tests build their own stores and read the hint a run leaves on stderr:
// close_command_told turns it into a shell command, which is executed where a close can take the
// run. Tables are compared as words, while tsv and json are compared by their exact fields.
class JournalListsTest : public store::test_support::EveryBackend {};

// Splits on runs of whitespace, so column padding drops out and a cell holding several words
// counts as several.
std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// Takes the name from the system, as the expected value of the columns naming who closed or undid.
// The output of id ends in a newline, which is cut off; with no newline, find gives npos and the
// whole text is kept.
std::string user() {
  const std::string name = run_process("id", {"-un"}).out;
  return name.substr(0, name.find('\n'));
}

// The command line the run's stderr says closes it, the word "zarvo"
// replaced by the program under test; "" when it names none.
std::string close_command_told(const std::string& err) {
  // The first matching line wins. Two blanks and "zarvo" make 7 characters, so substr(7) keeps "
  // close ..." with its leading blank, and the quoted program path goes in front of it.
  for (const std::string& line : lines_of(err))
    if (line.starts_with("  zarvo close ")) return std::string("'") + ZARVO_BIN + "'" + line.substr(7);
  return "";
}

// Run 1 (2021-02-1) closed by close 1; run 2 (2021-02-2) not closed;
// run 3 (2021-03-1, loan L1 only) closed by close 2, which was undone.
class ThreeRuns {
 public:
  // The order of the calls fixes the IDs that the tests hard-code. The checks are EXPECT because
  // gtest's ASSERT macros return from the function, which a constructor does not allow.
  explicit ThreeRuns(const store::test_support::StoreFactory& factory) : store(factory) {
    store.add_loan("L1", 1000);
    store.add_loan("L2", 250);
    const std::string first = store.file("first.csv"), third = store.file("third.csv");
    EXPECT_EQ(store.close(store.run("2021-02-1", first), first).status, 0);
    store.run("2021-02-2", store.file("second.csv"));
    EXPECT_EQ(store.close(store.run("2021-03-1", third, {"--loan", "L1"}), third).status, 0);
    // The 2 is the ID of the close made just above, the second in this store; run 1's close stays
    // in force.
    EXPECT_EQ(store.undo(2).status, 0);
  }
  CloseStore store;
};

TEST_P(JournalListsTest, RunsShowsEachRunAndTheCloseThatTookIt) {
  ThreeRuns three(GetParam());
  const ProcessResult r = run_zarvo({"runs", "--db", three.store.db()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = lines_of(r.out);
  // One header and three runs. It must be an ASSERT, since the lines are indexed below.
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_EQ(words_of(lines[0]), (std::vector<std::string>{"id", "period", "type", "started", "status",
                                                          "loans", "entries", "closed"}))
      << lines[0];
  // Start times and entry counts differ or are not known beforehand, so they come from the
  // journal; runs[0] must be run 1.
  const auto runs = payroll::read_runs(three.store.connection());
  ASSERT_EQ(runs.size(), 3u);
  struct Case {
    std::vector<std::string> words;  // "started" comes from the journal
  };
  // Run 1's last cell, "close 1", splits in two, giving nine words under eight headers. Run 3
  // shows "-" like run 2, because an undone close no longer counts as taking the run.
  const Case cases[] = {
      {{"1", "2021-02-1", "QUIN", runs[0].started, "completed", "2", std::to_string(runs[0].entries), "close",
        "1"}},
      {{"2", "2021-02-2", "QUIN", runs[1].started, "completed", "2", std::to_string(runs[1].entries), "-"}},
      {{"3", "2021-03-1", "QUIN", runs[2].started, "completed", "1", std::to_string(runs[2].entries), "-"}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(words_of(lines[i + 1]), cases[i].words) << "row " << i + 1 << ":\n" << r.out;
    // Lined up: each column starts where its header does.
    EXPECT_EQ(lines[i + 1].find(cases[i].words[4]), lines[0].find("status")) << r.out;
  }
}

TEST_P(JournalListsTest, RunsAsTsvAndJsonCarryEveryColumn) {
  ThreeRuns three(GetParam());
  const ProcessResult tsv = run_zarvo({"runs", "--db", three.store.db(), "--format", "tsv"});
  ASSERT_EQ(tsv.status, 0) << tsv.err;
  const std::vector<std::string> lines = lines_of(tsv.out);
  ASSERT_EQ(lines.size(), 4u) << tsv.out;
  EXPECT_EQ(lines[0],
            "id\tstatus\tperiod\tpayroll_type\tstarted\tended\tloans_asked\trun\tnothing_to_deduct\tnot_run\t"
            "failed\tledger_failed\tentries\ttotals\toutput_sha256\tversion\tpid\thost\tshard");
  const auto runs = payroll::read_runs(three.store.connection());
  // After the end time come loans_asked 1 and run 1, then four zeros from nothing_to_deduct to
  // ledger_failed. The entries and totals that follow are left out of both this check and the
  // next.
  EXPECT_TRUE(lines[3].starts_with("3\tcompleted\t2021-03-1\tQUIN\t" + runs[2].started + "\t" +
                                   runs[2].ended + "\t1\t1\t0\t0\t0\t0\t"))
      << lines[3];
  EXPECT_TRUE(lines[3].ends_with("\t" + runs[2].output_sha256 + "\t" + runs[2].version + "\t" +
                                 std::to_string(runs[2].pid) + "\t" + runs[2].host + "\tall"))
      << lines[3];

  const ProcessResult json = run_zarvo({"runs", "--db", three.store.db(), "--format", "json"});
  ASSERT_EQ(json.status, 0) << json.err;
  const auto list = nlohmann::json::parse(json.out);
  ASSERT_EQ(list.size(), 3u) << json.out;
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& row = list[i];
    EXPECT_EQ(row["id"], runs[i].id) << row.dump();
    EXPECT_EQ(row["status"], "completed") << row.dump();
    EXPECT_EQ(row["started"], runs[i].started) << row.dump();
    EXPECT_EQ(row["entries"], runs[i].entries) << row.dump();
    EXPECT_EQ(row["output_sha256"], runs[i].output_sha256) << row.dump();
    // The journal keeps totals as JSON text; parsing it compares values, so spacing and key order
    // do not matter.
    EXPECT_EQ(row["totals"], nlohmann::json::parse(runs[i].totals)) << row.dump();
    // A run without a shard is null here but "all" in the tsv.
    EXPECT_TRUE(row["shard"].is_null()) << row.dump();
  }
  EXPECT_EQ(list[0]["close"], 1) << json.out;
  EXPECT_TRUE(list[1]["close"].is_null()) << json.out;
  EXPECT_TRUE(list[2]["close"].is_null()) << "its close was undone: " << json.out;
  // Null means no --loan was given, which differs from a count: run 3 named one loan and shows 1.
  EXPECT_TRUE(list[0]["loans_asked"].is_null()) << json.out;
  EXPECT_EQ(list[2]["loans_asked"], 1) << json.out;
}

TEST_P(JournalListsTest, ClosesListsEveryCloseWithItsRunAndStatus) {
  ThreeRuns three(GetParam());
  const auto closes = three.store.closes();
  ASSERT_EQ(closes.size(), 2u);
  const ProcessResult r = run_zarvo({"closes", "--db", three.store.db()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_EQ(words_of(lines[0]),
            (std::vector<std::string>{"id", "run", "period", "type", "closed", "by", "forced", "status"}));
  EXPECT_EQ(words_of(lines[1]), (std::vector<std::string>{"1", "1", "2021-02-1", "QUIN", closes[0].closed_at,
                                                          user(), "no", "closed"}))
      << r.out;
  // The status cell of an undone close reads "undone", the time, "by" and the user, so this row
  // has eleven words under eight headers.
  EXPECT_EQ(words_of(lines[2]),
            (std::vector<std::string>{"2", "3", "2021-03-1", "QUIN", closes[1].closed_at, user(), "no",
                                      "undone", closes[1].undone_at, "by", user()}))
      << r.out;

  const ProcessResult json = run_zarvo({"closes", "--db", three.store.db(), "--format", "json"});
  ASSERT_EQ(json.status, 0) << json.err;
  const auto list = nlohmann::json::parse(json.out);
  ASSERT_EQ(list.size(), 2u) << json.out;
  EXPECT_EQ(list[0]["run"], 1);
  EXPECT_EQ(list[0]["status"], "closed");
  EXPECT_TRUE(list[0]["undone_at"].is_null()) << json.out;
  EXPECT_EQ(list[0]["forced"], false);
  // CLOSES.CHANGES, as JSON (an earlier zarvo's closes), or null.
  EXPECT_EQ(list[0]["changes"],
            closes[0].changes.empty() ? nlohmann::json() : nlohmann::json::parse(closes[0].changes));
  EXPECT_EQ(list[1]["run"], 3);
  EXPECT_EQ(list[1]["status"], "undone");
  EXPECT_EQ(list[1]["undone_by"], user());

  const ProcessResult tsv = run_zarvo({"closes", "--db", three.store.db(), "--format", "tsv"});
  ASSERT_EQ(tsv.status, 0) << tsv.err;
  ASSERT_EQ(lines_of(tsv.out).size(), 3u) << tsv.out;
  // Two empty fields stand between the status and the changes, where the json has nulls for a
  // close that was not undone.
  EXPECT_EQ(lines_of(tsv.out)[1], "1\t1\t2021-02-1\tQUIN\t" + closes[0].closed_at + "\t" + user() +
                                      "\tno\tclosed\t\t\t" + closes[0].changes);
}

// A run ends with its ID; when a close can take it, with the close
// command as it is to be typed, and that command closes it.
TEST_P(JournalListsTest, ARunEndsWithItsIdAndTheCommandThatClosesIt) {
  struct Case {
    const char* name;
    std::string output;    // --output; "" for standard output
    std::string redirect;  // where the shell sends standard output
    bool closes;           // the command told closes the run as it stands
  };
  const Case cases[] = {
      {"--output", "entries.csv", "", true},
      {"--output with a blank in its name", "feb entries.csv", "", true},
      {"standard output to a file", "", "redirected.csv", true},
      {"standard output to a pipe", "", "", false},
  };
  for (const Case& c : cases) {
    // A fresh store for each case, so that exactly one run is journaled and no earlier close has
    // moved the balance.
    CloseStore store(GetParam());
    store.add_loan("L1", 1000);
    std::string command = std::string("'") + ZARVO_BIN + "' run --db '" + store.db() +
                          "' --period 2021-02-1 --payroll-type QUIN";
    if (!c.output.empty()) command += " --output '" + store.file(c.output) + "'";
    if (!c.redirect.empty()) command += " > '" + store.file(c.redirect) + "'";
    // A real shell is needed for the redirection to happen; without one, the run's standard output
    // is the pipe run_process reads.
    const ProcessResult r = run_process("/bin/sh", {"-c", command});
    ASSERT_EQ(r.status, 0) << c.name << "\n" << r.err;
    const auto runs = payroll::read_runs(store.connection());
    ASSERT_EQ(runs.size(), 1u) << c.name;
    EXPECT_TRUE(contains(r.err, "zarvo: run " + std::to_string(runs[0].id) + "; ")) << c.name << "\n"
                                                                                    << r.err;
    const std::string told = close_command_told(r.err);
    // Stops here because a shell given an empty command exits 0, which would look like a close
    // that worked.
    ASSERT_FALSE(told.empty()) << c.name << "\n" << r.err;
    // Output sent down a pipe has no file name to offer, so the command ends in the placeholder
    // FILE and cannot be run as it stands.
    if (!c.closes) {
      EXPECT_TRUE(told.ends_with(" --entries FILE")) << c.name << "\n" << told;
      continue;
    }
    // Passing the text to a shell unchanged also tests its quoting: unquoted, "feb entries.csv"
    // would arrive as two arguments.
    const ProcessResult closed = run_process("/bin/sh", {"-c", told});
    EXPECT_EQ(closed.status, 0) << c.name << "\n" << told << "\n" << closed.err;
    // The loan began at 1000, so the close took off 400.
    EXPECT_DOUBLE_EQ(store.balance("L1"), 600) << c.name;
  }
}

// A run that no close takes says so instead; a server URL's secrets are
// masked in the command.
TEST_P(JournalListsTest, ARunNoCloseTakesSaysSoAndNoSecretIsShown) {
  CloseStore store(GetParam());
  store.add_loan("L1", 1000);
  // On Linux, writes to /dev/full fail with "no space left", so the run fails on its output after
  // it has been journaled.
  const ProcessResult failed = run_zarvo({"run", "--db", store.db(), "--period", "2021-02-1",
                                          "--payroll-type", "QUIN", "--output", "/dev/full"});
  EXPECT_EQ(failed.status, 5) << failed.err;
  EXPECT_TRUE(contains(failed.err, "zarvo: run 1 is journaled as failed; no close takes it")) << failed.err;
  EXPECT_EQ(close_command_told(failed.err), "") << failed.err;
  // Only a server URL can carry a password parameter, so the other stores are done here.
  if (store.connection().backend() != "postgres") return;
  const std::string secret = "Pw-close-hint-1";
  // The first parameter of a URL follows "?", later ones "&"; the store's own URL may already have
  // some.
  const std::string typed = store.db() + (contains(store.db(), "?") ? "&" : "?") + "sslpassword=" + secret;
  const ProcessResult r = run_zarvo({"run", "--db", typed, "--period", "2021-02-1", "--payroll-type", "QUIN",
                                     "--output", store.file("e.csv")});
  EXPECT_EQ(r.status, 0) << r.err;
  // Looks through the whole of stderr, not just the close command.
  EXPECT_FALSE(contains(r.err, secret)) << r.err;
  EXPECT_TRUE(contains(close_command_told(r.err), "sslpassword=***")) << r.err;
}

// Repeats the tests for each store factory, with the store's name as the suffix of the test name.
INSTANTIATE_TEST_SUITE_P(Backends, JournalListsTest,
                         ::testing::ValuesIn(store::test_support::store_factories()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace zarvo::testing
