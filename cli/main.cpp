// zarvo: the payroll runner. Parses the command line and hands over to the
// commands of the engine's API (zarvo/commands.h and beside it).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <fmt/core.h>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

#include "zarvo/check_command.h"
#include "zarvo/close_command.h"
#include "zarvo/command_line_number.h"
#include "zarvo/commands.h"
#include "zarvo/data_commands.h"
#include "zarvo/explain_command.h"
#include "zarvo/interruption.h"
#include "zarvo/merge_command.h"
#include "zarvo/message_text.h"
#include "zarvo/schedule_command.h"

namespace {

// A standard descriptor the process was started without is opened on
// /dev/null, so that no store file or output file takes its number and
// receives what is meant for it. Says whether `fd` was closed.
bool reopen_if_closed(int fd) {
  if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) return false;
  const int got = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
  if (got != fd && got >= 0) ::close(got);
  return true;
}

// Whether stdout and stderr are the same terminal: the progress bar on
// stderr would then run into the entries on stdout.
bool same_terminal(int a, int b) {
  struct stat sa {
  }, sb{};
  return ::isatty(a) && ::isatty(b) && ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 &&
         sa.st_rdev == sb.st_rdev;
}

// Standard output is checked as every output is: what stdio still holds
// must reach it, and closing it must work. An output error turns a status
// that said the output is complete into kExitOutput.
int close_stdout(int status) {
  const bool written = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
  const bool closed = std::fclose(stdout) == 0;
  if (written && closed) return status;
  if (status == zarvo::payroll::kExitOutput) return status;  // already reported
  zarvo::payroll::tell(fmt::format("zarvo: cannot write the standard output: {}\n", std::strerror(errno)));
  return status == zarvo::payroll::kExitOk || status == zarvo::payroll::kExitLoansNotRun
             ? zarvo::payroll::kExitOutput
             : status;
}

// A close or undo that committed has made its change, whatever becomes of
// its confirmation: its status stays 0, and the lost line is told on
// stderr, so that a script never reads "not closed" for a close made.
int close_stdout_after_commit(int status) {
  const bool written = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
  const bool closed = std::fclose(stdout) == 0;
  if (written && closed) return status;
  const char* why = std::strerror(errno);
  if (status == zarvo::payroll::kExitOk) {
    zarvo::payroll::tell(
        fmt::format("zarvo: the change was committed, but its confirmation could not be written to the "
                    "standard output: {}\n",
                    why));
    return status;
  }
  return close_stdout(status);
}

// The exit statuses of run (and of the commands that run a period), as the
// README's "Exit status" table lists them: what you see, then the output.
constexpr const char* kExitStatusHelp =
    "Exit status:\n"
    "  0         the summary: every loan ran (some with nothing to deduct)\n"
    "            output: written\n"
    "  1         a bad command line: unknown command or option, a value that is not\n"
    "            a number or out of range, an --output or --report that is the store\n"
    "            or not a text file\n"
    "            output: none; nothing read or written\n"
    "  2         the run could not start: no store, not a zarvo store, an incomplete\n"
    "            schema (what is missing is named), an unknown or unusable period,\n"
    "            payroll type or loan, a period that has a closed run (without\n"
    "            --force), a journal row that cannot be written\n"
    "            output: none; the store is untouched (but for a journal row when the\n"
    "            run stopped after writing it)\n"
    "  3         the run completed, but some loans were not run (a stored value does\n"
    "            not fit: loan, field, value), failed (loan, step, reason: an amount,\n"
    "            balance or derived installment beyond the limits, a store failure of\n"
    "            that loan alone), or ran with a failed ledger statement under\n"
    "            continue; or its period was closed while it ran (a warning naming\n"
    "            the close; journaled period-closed)\n"
    "            output: written, without the entries of the loans not run or failed\n"
    "  4         output incomplete: the run was ended at a failed ledger statement,\n"
    "            or the store failed during the run (locked for longer than the 30 s\n"
    "            wait, corrupt, server gone); the loans that did not finish are named\n"
    "            output: --output not written; standard output has the loans before\n"
    "            the first that did not finish\n"
    "  5         the output could not be written (a folder, no such directory, a full\n"
    "            disk, a closed standard output), nor the --report, nor the output's\n"
    "            digest or the end of the run's journal row (also when the row is no\n"
    "            longer this run's)\n"
    "            output: --output not written; standard output incomplete (or written\n"
    "            whole when only the report or the journal failed; --output too when\n"
    "            only the end of the row failed, its digest being journaled)\n"
    "  130, 143  interrupted by Ctrl-C (SIGINT) or SIGTERM\n"
    "            output: --output not written, its partial file removed\n";

constexpr const char* kCheckExitStatusHelp =
    "Exit status:\n"
    "  0         no problem\n"
    "  1         bad command line\n"
    "  2         the run could not start (with the message and status zarvo run\n"
    "            gives)\n"
    "  3         problems found\n"
    "  4         the store failed during the check: the problems before it stand, the\n"
    "            rest was not checked\n"
    "  130, 143  ended by Ctrl-C (SIGINT) or SIGTERM\n";

constexpr const char* kImportExitStatusHelp =
    "Exit status:\n"
    "  0         loaded\n"
    "  1         bad command line\n"
    "  2         no store, no schema or no such table, or the store failed while\n"
    "            loading\n"
    "  3         the file was refused or could not be read; nothing was loaded\n"
    "  130, 143  interrupted by Ctrl-C (SIGINT) or SIGTERM; nothing was loaded\n";

constexpr const char* kCloseExitStatusHelp =
    "Exit status:\n"
    "  0         closed, or undone (also when the confirmation could not be written\n"
    "            to the standard output: stderr says the change was committed)\n"
    "  1         bad command line\n"
    "  2         no store or schema, no such run or close\n"
    "  3         refused (the run is not completed, the entries are not its output,\n"
    "            it or its period is closed, a loan changed or its data is at fault,\n"
    "            a later close); nothing was changed\n"
    "  4         the store failed; the transaction was rolled back, nothing was\n"
    "            changed\n"
    "  130, 143  interrupted by Ctrl-C (SIGINT) or SIGTERM before the commit;\n"
    "            nothing was changed\n";

constexpr const char* kExportExitStatusHelp =
    "Exit status:\n"
    "  0         written\n"
    "  1         bad command line\n"
    "  2         no store, no schema or no such table\n"
    "  3         a row holds a value import would not take back (table, row and\n"
    "            column named); with --output the file does not appear\n"
    "  5         the output could not be written (with --output the file then does\n"
    "            not appear)\n"
    "  130, 143  interrupted by Ctrl-C (SIGINT) or SIGTERM; with --output the file\n"
    "            does not appear\n";

constexpr const char* kRunsExitStatusHelp =
    "Exit status:\n"
    "  0         listed\n"
    "  1         bad command line\n"
    "  2         no store, not a zarvo store or an incomplete schema\n"
    "  5         the list could not be written\n";

constexpr const char* kScheduleExitStatusHelp =
    "Exit status:\n"
    "  0         shown\n"
    "  1         bad command line\n"
    "  2         no store or schema, unknown loan, period or payroll type\n"
    "  3         the loan cannot be run (why is said)\n"
    "  5         the output or the chart could not be written\n";

constexpr const char* kMergeExitStatusHelp =
    "Exit status:\n"
    "  0         merged\n"
    "            output: written; with any other status --output is not written and\n"
    "            standard output is incomplete\n"
    "  1         bad command line, or an --output that is not a text file\n"
    "  2         the --db store cannot be opened or is not a zarvo store\n"
    "  3         an input refused or unreadable (file and line named), or with --db\n"
    "            not a completed run's output, or not every shard of one period once\n"
    "  5         the output could not be written\n"
    "  130, 143  interrupted by Ctrl-C (SIGINT) or SIGTERM\n";

constexpr std::string_view kCommands[] = {"init",   "run",    "runs",     "check", "demo", "explain",
                                          "import", "export", "schedule", "close", "merge"};

// "init, run, ... and merge", for the unknown-command message.
std::string command_list() {
  std::string list;
  for (std::size_t i = 0; i < std::size(kCommands); ++i) {
    list += i == 0 ? "" : i + 1 == std::size(kCommands) ? " and " : ", ";
    list += kCommands[i];
  }
  return list;
}

// The first argument when it is meant as a command but names none.
std::optional<std::string_view> unknown_command(int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') return std::nullopt;
  for (std::string_view known : kCommands)
    if (known == argv[1]) return std::nullopt;
  return std::string_view(argv[1]);
}

// A whole-number option from `low` to `high`, read in decimal only. The
// value goes on to CLI11 as plain digits without leading zeros: CLI11 on
// its own reads "010" as octal and holds a number beyond range to its end.
CLI::Validator decimal_in(std::uint64_t low, std::uint64_t high) {
  return CLI::Validator(
      [low, high](std::string& value) {
        std::string problem;
        const auto number = zarvo::payroll::read_command_line_number(value, low, high, problem);
        if (!number) return problem;
        value = std::to_string(*number);
        return std::string();
      },
      "DECIMAL in [" + std::to_string(low) + " - " + std::to_string(high) + "]", "decimal");
}

// --shard K/N: each of K and N read as decimal_in() reads a number, then
// K <= N; handed on as "K/N" in plain digits.
std::string shard_problem(std::string& value) {
  using zarvo::payroll::kMaxShards;
  const std::string shape = std::string("needs K/N with 1 <= K <= N <= ") + std::to_string(kMaxShards);
  const std::size_t slash = value.find('/');
  if (slash == std::string::npos) return shape;
  std::string problem;
  const auto index = zarvo::payroll::read_command_line_number(value.substr(0, slash), 1, kMaxShards, problem);
  if (!index) return "K: " + problem;
  const auto count =
      zarvo::payroll::read_command_line_number(value.substr(slash + 1), 1, kMaxShards, problem);
  if (!count) return "N: " + problem;
  if (*index > *count) return shape;
  value = std::to_string(*index) + "/" + std::to_string(*count);
  return std::string();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zarvo::payroll;
  std::signal(SIGPIPE, SIG_IGN);  // a closed pipe is an error to report, not a crash

  if (const auto command = unknown_command(argc, argv)) {
    tell(fmt::format("zarvo: unknown command {}; the commands are {} (see zarvo --help)\n",
                     shown_value(*command), command_list()));
    return kExitUsage;
  }

  // Named, so that the help says "zarvo" whatever path started it.
  CLI::App app{"zarvo - loan deductions for a payroll period", "zarvo"};
  // Set before the commands are added: each one's help inherits it.
  app.footer(kExitStatusHelp);
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("zarvo ") + ZARVO_VERSION);
  // An empty name would mean standard output by accident, never a file.
  const CLI::Validator not_empty(
      [](std::string& value) { return value.empty() ? std::string("needs a file name") : std::string(); },
      "FILE", "not empty");

  std::string init_db;
  auto* init = app.add_subcommand("init", "Create the zarvo schema in a store");
  init->add_option("--db", init_db, "SQLite file or postgresql:// URL")->required();
  bool init_force = false;
  init->add_flag("--force", init_force,
                 "Add the schema to a SQLite file that holds tables of another application");

  RunOptions options;
  std::string format = "csv", on_sql_error;
  auto* run = app.add_subcommand("run", "Run a payroll period over every loan");
  run->add_option("--db", options.db, "SQLite file or postgresql:// URL")->required();
  run->add_option("--period", options.period, "Period to pay (CPR.CODIGO)")->required();
  run->add_option("--payroll-type", options.payroll_type, "Payroll type (TNM.CODIGO)")->required();
  run->add_option("--threads", options.threads, "Worker threads (default: one per core)")
      ->transform(decimal_in(1, 1024));
  auto* run_loans = run->add_option("--loan", options.loans, "Run only this loan (N_PRESTAMO); repeatable");
  // A listed loan of another shard would silently not run: the two are refused together.
  std::string shard;
  run->add_option("--shard", shard, "Run only the loans of shard K of N (FNV-1a 64 of N_PRESTAMO mod N)")
      ->transform(CLI::Validator(shard_problem, "K/N", "shard"))
      ->excludes(run_loans);
  run->add_option("--format", format, "Output format")->check(CLI::IsMember({"csv", "json"}));
  run->add_option("--output", options.output, "Output file (default: standard output)")->check(not_empty);
  run->add_option("--report", options.report, "Write the run's report (JSON) to this file")->check(not_empty);
  run->add_option("--on-sql-error", on_sql_error,
                  "When a ledger statement fails: ask, stop or continue "
                  "(default: ask on a terminal, stop otherwise)")
      ->check(CLI::IsMember({"ask", "stop", "continue"}));
  run->add_flag("--force", options.force, "Run a period that has a closed run again");

  std::string runs_db;
  auto* runs = app.add_subcommand("runs", "List the run journal of a store");
  runs->add_option("--db", runs_db, "SQLite file or postgresql:// URL")->required();
  runs->footer(kRunsExitStatusHelp);

  // Checking what a run would load, running and writing nothing.
  CheckOptions check_options;
  auto* check = app.add_subcommand("check", "Check everything a run would load; run nothing, write nothing");
  check->footer(
      std::string("Finds every loan a run reports as not run: a value of the loan, its loan type\n"
                  "or its ledger rows that does not fit its field, a loan number the paging passes\n"
                  "over. Also a balance of the loan's installment concept beyond the limits of a\n"
                  "stored real (a run fails that loan). Not found: what a run only meets while\n"
                  "computing (an amount or derived installment beyond the limits, a failed ledger\n"
                  "statement).\n\n")
          .append(kCheckExitStatusHelp));
  check->add_option("--db", check_options.db, "SQLite file or postgresql:// URL")->required();
  check->add_option("--period", check_options.period, "Period to pay (CPR.CODIGO)")->required();
  check->add_option("--payroll-type", check_options.payroll_type, "Payroll type (TNM.CODIGO)")->required();
  check->add_option("--loan", check_options.loans, "Check only this loan (N_PRESTAMO); repeatable");
  std::string check_format = "text";
  check->add_option("--format", check_format, "Output format")->check(CLI::IsMember({"text", "json"}));

  std::string demo_db = "zarvo-demo.db";
  std::size_t demo_loans = 300, demo_threads = 0;
  auto* demo = app.add_subcommand("demo", "Make a sample store and run a period on it");
  demo->add_option("--db", demo_db, "SQLite file to create")->capture_default_str();
  demo->add_option("--loans", demo_loans, "Loans in the sample store")
      ->capture_default_str()
      ->transform(decimal_in(1, 10000000));
  demo->add_option("--threads", demo_threads, "Worker threads (default: one per core)")
      ->transform(decimal_in(1, 1024));

  std::string explain_db, explain_period, explain_type, explain_loan;
  auto* explain = app.add_subcommand("explain", "Show step by step how one loan's deductions come out");
  explain->add_option("--db", explain_db, "SQLite file or postgresql:// URL")->required();
  explain->add_option("--period", explain_period, "Period to pay (CPR.CODIGO)")->required();
  explain->add_option("--payroll-type", explain_type, "Payroll type (TNM.CODIGO)")->required();
  explain->add_option("--loan", explain_loan, "The loan (N_PRESTAMO)")->required();

  ScheduleOptions schedule_options;
  std::string schedule_format = "table";
  auto* schedule =
      app.add_subcommand("schedule", "Show a loan's deductions and balance period by period ahead");
  schedule->add_option("--db", schedule_options.db, "SQLite file or postgresql:// URL")->required();
  schedule->footer(kScheduleExitStatusHelp);
  schedule->add_option("--loan", schedule_options.loan, "The loan (N_PRESTAMO)")->required();
  schedule->add_option("--payroll-type", schedule_options.payroll_type, "Payroll type (TNM.CODIGO)")
      ->required();
  schedule->add_option("--from", schedule_options.from, "First period (CPR.CODIGO)")->required();
  schedule->add_option("--periods", schedule_options.periods, "Most periods shown")
      ->capture_default_str()
      ->transform(decimal_in(1, kMaxSchedulePeriods));
  schedule->add_option("--format", schedule_format, "Output format")
      ->capture_default_str()
      ->check(CLI::IsMember({"table", "csv", "json"}));
  schedule->add_option("--svg", schedule_options.svg, "Also draw the schedule as an SVG chart in FILE")
      ->check(not_empty);

  // Closing a run's period: its deductions were taken.
  CloseOptions close_options;
  auto* closer =
      app.add_subcommand("close", "Close a completed run's period: balances and dates move forward");
  closer->footer(
      std::string("Takes each installment the run posted off its balance and moves MSP.F_ULT_DSCTO\n"
                  "to the period's end and MSP.F_ULT_INT to its interest cut-off, all in one\n"
                  "transaction recorded in CLOSES. --entries must be the run's output as written\n"
                  "(its SHA-256 is checked against the journal). --recover also closes a run\n"
                  "journaled as started whose process is gone, when it journaled the digest of\n"
                  "its output before it was killed.\n\n")
          .append(kCloseExitStatusHelp));
  closer->add_option("--db", close_options.db, "SQLite file or postgresql:// URL")->required();
  constexpr auto kMaxId = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  auto* close_run = closer->add_option("--run", close_options.run, "The run to close (RUNS.ID)")
                        ->transform(decimal_in(1, kMaxId));
  auto* close_entries =
      closer->add_option("--entries", close_options.entries, "The run's output file (CSV or JSON)")
          ->check(not_empty);
  auto* close_undo = closer->add_option("--undo", close_options.undo, "Undo this close (CLOSES.ID) instead")
                         ->transform(decimal_in(1, kMaxId));
  closer->add_flag("--force", close_options.force,
                   "Close although the period is closed already or a loan's dates moved since the run");
  auto* close_recover = closer->add_flag(
      "--recover", close_options.recover,
      "Close a run journaled as started whose process is gone, from the output whose digest it journaled");
  close_recover->needs(close_run);
  close_run->needs(close_entries);
  close_entries->needs(close_run);
  close_undo->excludes(close_run);

  // Loading and unloading a table as CSV.
  ImportOptions import_options;
  auto* import = app.add_subcommand("import", "Load a table from a CSV file, all rows or none");
  import->footer(kImportExitStatusHelp);
  import->add_option("--db", import_options.db, "SQLite file or postgresql:// URL")->required();
  import->add_option("--table", import_options.table, "Table to load (TNM, CPR, CMP, MSP, LIB, ...)")
      ->required();
  import->add_flag("--replace", import_options.replace, "Empty the table first");
  import->add_option("file", import_options.file, "CSV file with a header line; - for standard input")
      ->required();
  std::string export_db, export_table, export_output;
  auto* exporter = app.add_subcommand("export", "Write a table as CSV, in the form import reads");
  exporter->footer(kExportExitStatusHelp);
  exporter->add_option("--db", export_db, "SQLite file or postgresql:// URL")->required();
  exporter->add_option("--table", export_table, "Table to write")->required();
  exporter->add_option("--output", export_output, "Output file (default: standard output)");

  // Putting the shards of one period together.
  MergeOptions merge_options;
  std::string merge_format = "csv";
  auto* merge =
      app.add_subcommand("merge", "Merge the outputs of zarvo run --shard into the output of one whole run");
  merge->add_option("inputs", merge_options.inputs, "Shard outputs, all in the format given")->required();
  merge->add_option("--format", merge_format, "Format of the inputs and the output")
      ->capture_default_str()
      ->check(CLI::IsMember({"csv", "json"}));
  merge->add_option("--output", merge_options.output, "Output file (default: standard output)")
      ->check(not_empty);
  merge->add_option("--db", merge_options.db,
                    "Check first that the inputs are every shard of one period, each once, as this "
                    "store's run journal has them");
  merge->footer(kMergeExitStatusHelp);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int status = app.exit(e);
    return status == 0 ? kExitOk : kExitUsage;
  }

  // Import and export look at their closed descriptors themselves.
  if (*import) {
    import_options.progress = ::isatty(STDERR_FILENO) != 0;
    import_options.interrupted = &interruption();
    catch_interruptions();
    return import_command(import_options);
  }
  if (*exporter) {
    catch_interruptions();
    return export_command(export_db, export_table, export_output, &interruption());
  }
  reopen_if_closed(STDIN_FILENO);
  const bool stdout_closed = reopen_if_closed(STDOUT_FILENO);
  reopen_if_closed(STDERR_FILENO);
  catch_interruptions();
  if (*init) return close_stdout(init_command(init_db, init_force));
  if (*closer) {
    if (close_options.run == 0 && close_options.undo == 0) {
      tell("zarvo: close needs --run ID --entries FILE, or --undo ID\n");
      return kExitUsage;
    }
    close_options.interrupted = &interruption();
    close_options.progress = ::isatty(STDERR_FILENO) != 0;
    return close_stdout_after_commit(close_command(close_options));
  }
  if (*runs) {
    if (stdout_closed) {
      tell("zarvo: the standard output is closed; redirect it\n");
      return kExitOutput;
    }
    return close_stdout(runs_command(runs_db));
  }
  const bool to_stdout = *explain || *check || *schedule || (*run && options.output.empty()) ||
                         (*merge && merge_options.output.empty());
  if (stdout_closed && to_stdout) {
    tell("zarvo: the standard output is closed; give --output FILE or redirect it\n");
    return kExitOutput;
  }
  if (*explain)
    return close_stdout(explain_command(explain_db, explain_period, explain_type, explain_loan, stdout));
  if (*check) {
    check_options.interrupted = &interruption();
    check_options.json = check_format == "json";
    return close_stdout(check_command(check_options));
  }
  if (*schedule) {
    schedule_options.format = schedule_format == "csv"    ? ScheduleFormat::Csv
                              : schedule_format == "json" ? ScheduleFormat::Json
                                                          : ScheduleFormat::Table;
    return close_stdout(schedule_command(schedule_options, stdout));
  }
  if (*merge) {
    merge_options.format = merge_format == "json" ? OutputFormat::Json : OutputFormat::Csv;
    merge_options.interrupted = &interruption();
    return close_stdout(merge_command(merge_options));
  }
  if (*run) {
    if (!shard.empty()) options.shard = *parse_shard(shard);
    options.format = format == "json" ? OutputFormat::Json : OutputFormat::Csv;
    const bool terminal = ::isatty(STDIN_FILENO) != 0 && ::isatty(STDERR_FILENO) != 0;
    if (on_sql_error.empty()) on_sql_error = terminal ? "ask" : "stop";
    options.on_sql_error = on_sql_error == "ask"        ? SqlErrorPolicy::Ask
                           : on_sql_error == "continue" ? SqlErrorPolicy::Continue
                                                        : SqlErrorPolicy::Stop;
    options.progress = ::isatty(STDERR_FILENO) != 0 &&
                       !(options.output.empty() && same_terminal(STDOUT_FILENO, STDERR_FILENO));
    options.interrupted = &interruption();
    return close_stdout(run_command(options));
  }
  return close_stdout(demo_command(demo_db, demo_loans, demo_threads));
}
