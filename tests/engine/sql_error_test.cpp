// --on-sql-error as a user meets it: the built zarvo program on a store
// whose ledger statement fails for every loan, without a terminal, and on a
// terminal that `script` provides.
//
// A store without its LIB table does not start at all (it lacks the
// schema), so the ledger here keeps its table and rows but gets a column
// computed from REFERENCIA as JSON: every statement that reaches a row of
// the loan fails on reading it, while the run's own load of the ledger,
// which reads the six columns by name, still works.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "datalib/record_codec.h"
#include "tests/support/loan_scenario.h"
#include "tests/support/store_rows.h"
#include "tests/support/process.h"

namespace zarvo::testing {
namespace {

constexpr int kLoans = 12;
constexpr const char* kFailure = "Statement failed (SQLITE_ERROR) LIB  malformed JSON";

using Outcome = ProcessResult;

// `argv` as a user would start it. No desktop clipboard: the statement must
// come out on stderr; SHELL is what `script` runs its command with.
Outcome launch(const std::vector<std::string>& argv, const std::string& input = {}) {
  return run_process(argv[0], {argv.begin() + 1, argv.end()}, {{"SHELL", "/bin/sh"}}, input);
}

std::string two_digits(int n) { return std::string(n < 10 ? "0" : "").append(std::to_string(n)); }
std::string loan(int n) { return std::string("P").append(two_digits(n)); }
std::string employee(int n) { return std::string("E").append(two_digits(n)); }

std::string statement_of(int n) {
  return "Select * from LIB  WHERE  LIB.EMPLEADO = '" + employee(n) + "' AND  LIB.N_PRESTAMO = '" + loan(n) +
         "' ORDER BY LIB.FECHA";
}

std::size_t occurrences(const std::string& text, std::string_view what) {
  std::size_t count = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

// `loans` monthly loans with an installment of 300 on a monthly payroll, so
// no due check: the odd ones with a balance of 1000, the even ones 200.
// Each has one ledger row pending 900, which read would cut the odd
// installments to 100 and the even ones to nothing.
StoreRows ledger_rows(int loans = kLoans) {
  return pending_ledger_loans(loans, [](int n) { return n % 2 == 1 ? 1000.0 : 200.0; });
}

std::string output_of(const FixtureStore& store) { return store.file("entries.csv"); }

std::vector<std::string> run_args(const FixtureStore& store, std::vector<std::string> extra = {}) {
  std::vector<std::string> args{ZARVO_BIN,        "run",  "--db",     store.db(),      "--period", "2021-03",
                                "--payroll-type", "MENS", "--output", output_of(store)};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// Every loan's installment as the balance alone caps it.
std::string entries_capped_by_the_balance() {
  std::string csv = "empleado,n_prestamo,concepto,valor\n";
  for (int n = 1; n <= kLoans; ++n)
    csv += employee(n) + "," + loan(n) + ",CUO," + (n % 2 == 1 ? "300" : "200") + "\n";
  return csv;
}

void expect_no_output(const FixtureStore& store, const std::string& what) {
  EXPECT_FALSE(std::filesystem::exists(output_of(store))) << what;
  EXPECT_FALSE(std::filesystem::exists(output_of(store) + ".partial")) << what;
}

TEST(SqlErrorTest, ReadableLedgerCutsTheInstallments) {
  FixtureStore store(ledger_rows());
  const Outcome run = launch(run_args(store, {"--on-sql-error", "stop"}));
  ASSERT_EQ(run.status, 0) << run.err;
  std::string csv = "empleado,n_prestamo,concepto,valor\n";
  for (int n = 1; n <= kLoans; n += 2) csv += employee(n) + "," + loan(n) + ",CUO,100\n";
  EXPECT_EQ(read_file(output_of(store)), csv);
}

struct EndCase {
  const char* name;
  std::vector<std::string> options;
};

// Without a terminal, stop, the default and ask all end the run at the
// first failed statement, whatever the number of threads: one message,
// exit status 4, and no output file.
TEST(SqlErrorTest, StopEndsTheRunAtTheFirstFailedStatement) {
  const EndCase cases[] = {
      {"stop", {"--on-sql-error", "stop", "--threads", "1"}},
      {"stop on 4 threads", {"--on-sql-error", "stop", "--threads", "4"}},
      {"default without a terminal", {"--threads", "4"}},
      {"ask without a terminal", {"--on-sql-error", "ask", "--threads", "4"}},
  };
  for (const EndCase& c : cases) {
    FixtureStore store(ledger_rows());
    store.must(kBreakLedger);
    const Outcome run = launch(run_args(store, c.options));
    EXPECT_EQ(run.status, 4) << c.name << "\n" << run.err;
    EXPECT_EQ(occurrences(run.err, "run ended"), 1u) << c.name << "\n" << run.err;
    EXPECT_EQ(occurrences(run.err, kFailure), 1u) << c.name << "\n" << run.err;
    EXPECT_EQ(occurrences(run.err, "statement: "), 0u) << c.name << "\n" << run.err;
    // The summary that follows counts only the loans before the end.
    EXPECT_EQ(occurrences(run.err, "zarvo: partial totals: the run stopped before every loan ran"), 1u)
        << c.name << "\n"
        << run.err;
    EXPECT_TRUE(run.out.empty()) << c.name << "\n" << run.out;
    expect_no_output(store, c.name);
  }
}

// A loan that went on without its ledger rows: reported by name, counted
// apart from the loans run, and the run exits 3.
std::string ran_without_ledger(int n) {
  return "zarvo: loan " + loan(n) + " ran with a failed ledger statement: ";
}

void expect_counted_apart(const std::string& err, std::size_t loans, const std::string& what) {
  EXPECT_EQ(occurrences(err, "zarvo: 0 loans run (0 with nothing to deduct), 0 not run, 0 failed, "), 1u)
      << what << "\n"
      << err;
  EXPECT_EQ(occurrences(err, "zarvo: " + std::to_string(loans) + " loans ran with a failed ledger statement"),
            1u)
      << what << "\n"
      << err;
  for (int n = 1; n <= static_cast<int>(loans); ++n)
    EXPECT_EQ(occurrences(err, ran_without_ledger(n)), 1u) << what << ": loan " << n << "\n" << err;
}

// Continue reports every failure with the statement it belongs to and
// writes the whole output, each installment capped by the balance alone.
// On several threads the reports of different loans may interleave, so
// each line names its loan. The entries may deduct too much: every such
// loan is reported, counted apart, and the run exits 3.
TEST(SqlErrorTest, ContinueReportsEachStatementAndCompletesTheOutput) {
  for (const char* threads : {"1", "4"}) {
    FixtureStore store(ledger_rows());
    store.must(kBreakLedger);
    const Outcome run = launch(run_args(store, {"--on-sql-error", "continue", "--threads", threads}));
    ASSERT_EQ(run.status, 3) << "--threads " << threads << "\n" << run.err;
    expect_counted_apart(run.err, kLoans, std::string("--threads ") + threads);
    EXPECT_EQ(read_file(output_of(store)), entries_capped_by_the_balance()) << "--threads " << threads;
    EXPECT_EQ(occurrences(run.err, kFailure), static_cast<std::size_t>(kLoans)) << run.err;
    for (int n = 1; n <= kLoans; ++n) {
      const std::string message = "zarvo: loan " + loan(n) + ": " + kFailure + "\n";
      const std::string statement = "zarvo: loan " + loan(n) + " statement: " + statement_of(n) + "\n";
      EXPECT_EQ(occurrences(run.err, message), 1u) << "--threads " << threads << ": " << message << run.err;
      EXPECT_EQ(occurrences(run.err, statement), 1u)
          << "--threads " << threads << ": " << statement << run.err;
      if (threads == std::string("1")) {
        EXPECT_EQ(run.err.find(message) + message.size(), run.err.find(statement))
            << "the statement follows its message\n"
            << run.err;
      }
    }
  }
}

// `script` from util-linux, when it is there: it runs a command on a
// terminal of its own and feeds it what it reads.
bool have_script() {
  const Outcome version = launch({"script", "--version"});
  return version.status == 0 && version.out.find("util-linux") != std::string::npos;
}

std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs `argv` on a terminal of its own, typing `input`; what the terminal
// shows (prompts, messages, progress) comes back in `out`.
Outcome on_a_terminal(const std::vector<std::string>& argv, const std::string& input = {}) {
  std::string command = "exec";
  for (const std::string& arg : argv) command.append(" ").append(shell_quoted(arg));
  return launch({"script", "--quiet", "--return", "--command", command, "/dev/null"}, input);
}

// The runner on a terminal, without --on-sql-error: it asks, one prompt at
// a time, and does what the answer says. "a" continues for every later
// loan without asking again; an answer that is none of the three is asked
// again (even one that starts like an answer), and so is an empty line.
TEST(SqlErrorTest, AskOnATerminalDoesWhatTheUserAnswers) {
  if (!have_script()) GTEST_SKIP() << "needs `script` from util-linux to give zarvo a terminal";
  struct AnswerCase {
    const char* name;
    std::string answers;  // typed, whatever is asked
    int status;
    std::size_t messages;  // failures shown with their prompt
    std::size_t prompts;
  };
  std::string continue_each, unclear_then_continue;
  for (int i = 0; i < kLoans; ++i) {
    continue_each += "c\n";
    unclear_then_continue += "x\n\nC\n";
  }
  const AnswerCase cases[] = {
      {"continue each", continue_each, 3, kLoans, kLoans},
      {"end", "e\n", 4, 1, 1},
      {"continue for all", "a\n", 3, 1, 1},
      {"continue for all, in capitals", "A\n", 3, 1, 1},
      {"unclear answers asked again", unclear_then_continue, 3, kLoans, 3 * kLoans},
      {"unclear then end", "yes\n\ncancel\n  End \n", 4, 1, 4},
      {"words in full", "Continue\ncontinue for all\n", 3, 2, 2},
  };
  for (const AnswerCase& c : cases) {
    FixtureStore store(ledger_rows());
    store.must(kBreakLedger);
    const Outcome run = on_a_terminal(run_args(store, {"--threads", "4"}), c.answers);
    EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.out << run.err;
    EXPECT_EQ(occurrences(run.out, "End the run, continue, or continue for all loans? [e/c/a]"), c.prompts)
        << c.name << "\n"
        << run.out;
    // Ending also leaves one line on stderr saying why the run ended.
    const std::size_t ended = c.status == 4 ? 1 : 0;
    EXPECT_EQ(occurrences(run.out, "run ended by the user at loan "), ended) << c.name << "\n" << run.out;
    if (c.status == 3) {
      // Every loan's failure shows, asked about or not.
      EXPECT_EQ(occurrences(run.out, kFailure), static_cast<std::size_t>(kLoans)) << c.name << "\n"
                                                                                  << run.out;
      EXPECT_EQ(read_file(output_of(store)), entries_capped_by_the_balance()) << c.name;
      expect_counted_apart(run.out, kLoans, c.name);
      for (int n = 1; n <= kLoans; ++n) {
        EXPECT_EQ(occurrences(run.out, "zarvo: loan " + loan(n) + ": " + kFailure), 1u) << c.name << "\n"
                                                                                        << run.out;
        EXPECT_EQ(occurrences(run.out, "zarvo: loan " + loan(n) + " statement: " + statement_of(n)), 1u)
            << c.name << "\n"
            << run.out;
      }
    } else {
      EXPECT_EQ(occurrences(run.out, kFailure), c.messages + ended) << c.name << "\n" << run.out;
      expect_no_output(store, c.name);
    }
  }
}

// Ctrl-C at the prompt ends the run as interrupted (130, no output), as
// it does anywhere else in the run: the prompt takes no answer after it, so
// what is typed next is not read as one. Ctrl-C is typed once the prompt
// it is meant for shows, the answers after it a second later.
TEST(SqlErrorTest, CtrlCAtThePromptEndsTheRunAsInterrupted) {
  if (!have_script()) GTEST_SKIP() << "needs `script` from util-linux to give zarvo a terminal";
  struct Case {
    const char* name;
    std::string before;     // typed as the run starts
    std::size_t prompt;     // Ctrl-C at this prompt, the count of prompts seen
    std::string after;      // typed after Ctrl-C
    std::size_t continued;  // loans that went on without their ledger
  };
  const Case cases[] = {
      {"at the first prompt", "", 1, "c\nc\n", 0},
      {"after one continue", "c\n", 2, "c\nc\n", 1},
  };
  const std::string prompt = "End the run, continue, or continue for all loans? [e/c/a]";
  for (const Case& c : cases) {
    FixtureStore store(ledger_rows());
    store.must(kBreakLedger);
    std::string command = "exec";
    for (const std::string& arg : run_args(store, {"--threads", "1"}))
      command.append(" ").append(shell_quoted(arg));
    // The terminal's input through a FIFO, its output to a file that is
    // watched for the prompt.
    const std::string folder = store.folder().string();
    const std::string typing =
        "trap '' PIPE; d=" + shell_quoted(folder) + "; mkfifo \"$d/in\"; " +
        "script --quiet --return --command " + shell_quoted(command) +
        " /dev/null < \"$d/in\" > \"$d/out\" 2>&1 & pid=$!; exec 3> \"$d/in\"; printf " +
        shell_quoted(c.before) + " >&3; n=0; while [ \"$(grep -o " + shell_quoted("End the run, continue") +
        " \"$d/out\" | wc -l)\" -lt " + std::to_string(c.prompt) +
        " ] && [ $n -lt 600 ]; do sleep 0.1; n=$((n+1)); done; printf '\\003' >&3; sleep 1; printf " +
        shell_quoted(c.after) + " >&3; exec 3>&-; wait $pid; status=$?; cat \"$d/out\"; exit $status";
    const Outcome run = launch({"sh", "-c", typing});
    EXPECT_EQ(run.status, 130) << c.name << "\n" << run.out << run.err;
    EXPECT_EQ(occurrences(run.out, prompt), c.prompt) << c.name << "\n" << run.out;
    EXPECT_EQ(occurrences(run.out, " statement: Select "), c.continued) << c.name << "\n" << run.out;
    EXPECT_EQ(occurrences(run.out, "the run was interrupted (SIGINT)"), 1u) << c.name << "\n" << run.out;
    EXPECT_EQ(occurrences(run.out, "zarvo: partial totals: "), 1u) << c.name << "\n" << run.out;
    EXPECT_EQ(occurrences(run.out, "run ended by the user"), 0u) << c.name << "\n" << run.out;
    expect_no_output(store, c.name);
  }
}

// On a terminal the progress bar stays on its line without a newline; a
// report written then must start a line of its own, not run on after it.
// Enough loans fail that the bar is drawn while reports still come.
TEST(SqlErrorTest, ReportsOnATerminalNeverRunOnAfterTheProgressBar) {
  if (!have_script()) GTEST_SKIP() << "needs `script` from util-linux to give zarvo a terminal";
  FixtureStore store(ledger_rows(400));
  store.must(kBreakLedger);
  const Outcome run = on_a_terminal(run_args(store, {"--on-sql-error", "continue", "--threads", "1"}));
  ASSERT_EQ(run.status, 3) << run.out;
  ASSERT_NE(run.out.find(" loans "), std::string::npos) << "no progress bar drawn\n" << run.out;
  // Per loan: the message, the statement, and that it ran without its ledger.
  ASSERT_EQ(occurrences(run.out, "zarvo: loan "), 1200u);
  for (auto at = run.out.find("zarvo: loan "); at != std::string::npos;
       at = run.out.find("zarvo: loan ", at + 1)) {
    const std::string_view clear_line = "\r\033[K";
    const std::string before = run.out.substr(at >= 4 ? at - 4 : 0, std::min<std::size_t>(at, 4));
    EXPECT_TRUE(before.ends_with("\n") || before == clear_line)
        << "report runs on after: ..." << run.out.substr(at >= 80 ? at - 80 : 0, 120);
  }
}

}  // namespace
}  // namespace zarvo::testing
