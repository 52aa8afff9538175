// zarvo: the payroll runner. Parses the command line and hands over to the
// commands of the engine's API (zarvo/commands.h and beside it).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <fmt/core.h>
#include <csignal>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zarvo/check_command.h"
#include "zarvo/close_command.h"
#include "zarvo/command_line_number.h"
#include "zarvo/commands.h"
#include "zarvo/data_commands.h"
#include "zarvo/interruption.h"
#include "zarvo/merge_command.h"
#include "zarvo/message_text.h"
#include "zarvo/nearest_names.h"
#include "zarvo/schedule_command.h"

#include "commands.h"
#include "exit_statuses.h"
#include "help_texts.h"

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
// that said the output is complete into the output's status.
int close_stdout(int status) {
  const bool written = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
  const bool closed = std::fclose(stdout) == 0;
  if (written && closed) return status;
  if (status == zarvo::cli::exit_status(zarvo::cli::Ending::OutputFailed)) return status;  // already reported
  zarvo::payroll::tell(fmt::format("zarvo: cannot write the standard output: {}\n", std::strerror(errno)));
  return status == zarvo::cli::exit_status(zarvo::cli::Ending::Done) ||
                 status == zarvo::cli::exit_status(zarvo::cli::Ending::InPart)
             ? zarvo::cli::exit_status(zarvo::cli::Ending::OutputFailed)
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
  if (status == zarvo::cli::exit_status(zarvo::cli::Ending::Done)) {
    zarvo::payroll::tell(
        fmt::format("zarvo: the change was committed, but its confirmation could not be written to the "
                    "standard output: {}\n",
                    why));
    return status;
  }
  return close_stdout(status);
}

constexpr std::string_view kCommands[] = {"init",   "run",    "runs",     "check", "demo",   "explain",
                                          "import", "export", "schedule", "close", "closes", "merge"};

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

// The known name nearest to a mistyped one, when one is near.
std::optional<std::string> nearest_known(std::string_view typed, const std::vector<std::string>& known) {
  const auto nearest = zarvo::payroll::nearest_names(typed, known, 1, zarvo::payroll::typo_distance(typed));
  if (nearest.empty()) return std::nullopt;
  return nearest.front();
}

std::string unknown_command_message(std::string_view command) {
  const auto meant =
      nearest_known(command, std::vector<std::string>(std::begin(kCommands), std::end(kCommands)));
  return fmt::format(
      "zarvo: unknown command {}; {} {} (see zarvo --help)\n", zarvo::payroll::shown_value(command),
      meant ? "did you mean " + *meant + "? The commands are" : std::string("the commands are"),
      command_list());
}

// A word of the command line that names an option its command (or the
// program, before any command) does not have, and the message naming the
// nearest one it has. None when every option is known.
std::optional<std::string> unknown_option_message(const CLI::App& app, int argc, char** argv) {
  const CLI::App* where = &app;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word == "--") break;  // positionals only from here on
    // Options are "--name" or "-x" with x a letter; "-1" and "-" are values.
    const bool option_like = word.size() >= 2 && word[0] == '-' &&
                             (word[1] == '-' || std::isalpha(static_cast<unsigned char>(word[1])));
    if (!option_like) {
      if (where == &app) {
        const auto named = app.get_subcommands([word](const CLI::App* c) { return c->get_name() == word; });
        if (named.empty()) return std::nullopt;
        where = named.front();
      }
      continue;
    }
    // "--name=value" and "-xVALUE" name the option before the value.
    const std::string name(word[1] == '-' ? word.substr(0, word.find('=')) : word.substr(0, 2));
    if (const CLI::Option* known = where->get_option_no_throw(name)) {
      // Its value, when given as the next word, is no option of its own.
      const bool value_attached = word[1] == '-' ? word.find('=') != std::string_view::npos : word.size() > 2;
      if (!value_attached && known->get_items_expected_min() > 0) ++i;
      continue;
    }
    std::vector<std::string> known;
    for (const CLI::Option* option : where->get_options())
      for (const std::string& long_name : option->get_lnames()) known.push_back("--" + long_name);
    const std::string command = where == &app ? std::string() : " " + where->get_name();
    const auto meant = nearest_known(name, known);
    return fmt::format("zarvo: unknown option {}{}{} (see zarvo{} --help)\n",
                       zarvo::payroll::shown_value(name), command.empty() ? std::string() : " for" + command,
                       meant ? "; did you mean " + *meant + "?" : std::string(), command);
  }
  return std::nullopt;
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

// --delimiter: a separator by its name or as the character itself, handed
// on as the character.
std::string delimiter_problem(std::string& value) {
  static constexpr std::pair<std::string_view, std::string_view> kNamed[] = {
      {"comma", ","}, {"semicolon", ";"}, {"tab", "\t"}, {"pipe", "|"}};
  for (const auto& [name, character] : kNamed)
    if (value == name || value == character) {
      value = std::string(character);
      return std::string();
    }
  return "needs comma, semicolon, tab or pipe (or , ; |)";
}

// Set once standard output is the command's (import and export look at
// their closed descriptors themselves and never take it over).
bool stdout_taken = false;

}  // namespace

// A command's error is told here alone, and its kind gives the exit status.
int main(int argc, char** argv) try {
  using namespace zarvo::payroll;
  std::signal(SIGPIPE, SIG_IGN);  // a closed pipe is an error to report, not a crash

  // "zarvo help [COMMAND]" is "zarvo [COMMAND] --help"; "zarvo" alone shows
  // the help too, but as a command line that is not complete.
  std::vector<char*> args(argv, argv + argc);
  char help_flag[] = "--help";
  const bool bare = argc == 1;
  if (bare || std::string_view(argv[1]) == "help") {
    if (argc > 3) {
      tell("zarvo: help takes one command at most (see zarvo --help)\n");
      return zarvo::cli::exit_status(zarvo::cli::Ending::BadCommandLine);
    }
    if (!bare) args.erase(args.begin() + 1);
    args.push_back(help_flag);
  }
  argc = static_cast<int>(args.size());
  argv = args.data();

  if (const auto command = unknown_command(argc, argv)) {
    tell(unknown_command_message(*command));
    return zarvo::cli::exit_status(zarvo::cli::Ending::BadCommandLine);
  }

  // Named, so that the help says "zarvo" whatever path started it.
  CLI::App app{"zarvo - loan deductions for a payroll period", "zarvo"};
  app.footer(zarvo::cli::program_footer());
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
  run->add_option("--output", options.output, "Output file (default, or -: standard output)")
      ->check(not_empty);
  run->add_option("--report", options.report,
                  "Write the run's report (JSON) to this file (-: standard output)")
      ->check(not_empty);
  run->add_flag("--bom", options.bom, "Start the CSV output with a UTF-8 byte order mark, for spreadsheets");
  run->add_option("--on-sql-error", on_sql_error,
                  "When a ledger statement fails: ask, stop or continue "
                  "(default: ask on a terminal, stop otherwise)")
      ->check(CLI::IsMember({"ask", "stop", "continue"}));
  run->add_flag("--force", options.force, "Run a period that has a closed run again");

  std::string runs_db;
  auto* runs = app.add_subcommand("runs", "List the run journal of a store");
  runs->add_option("--db", runs_db, "SQLite file or postgresql:// URL")->required();
  std::string runs_format;  // empty: the table
  runs->add_option("--format", runs_format, "Every column, as tsv or json (default: a short table)")
      ->check(CLI::IsMember({"tsv", "json"}));

  std::string closes_db, closes_format;  // empty format: the table
  auto* closes = app.add_subcommand("closes", "List the closes of a store (the IDs close --undo takes)");
  closes->add_option("--db", closes_db, "SQLite file or postgresql:// URL")->required();
  closes->add_option("--format", closes_format, "Every column, as tsv or json (default: a short table)")
      ->check(CLI::IsMember({"tsv", "json"}));

  // Checking what a run would load, running and writing nothing.
  CheckOptions check_options;
  auto* check = app.add_subcommand("check", "Check everything a run would load; run nothing, write nothing");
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
  schedule
      ->add_option("--svg", schedule_options.svg,
                   "Also draw the schedule as an SVG chart in FILE (-: the chart alone on standard output)")
      ->check(not_empty);
  schedule->add_flag("--bom", schedule_options.bom,
                     "Start the CSV format with a UTF-8 byte order mark, for spreadsheets");

  // Closing a run's period: its deductions were taken.
  CloseOptions close_options;
  auto* closer =
      app.add_subcommand("close", "Close a completed run's period: balances and dates move forward");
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
  import->add_option("--db", import_options.db, "SQLite file or postgresql:// URL")->required();
  import->add_option("--table", import_options.table, "Table to load (TNM, CPR, CMP, MSP, LIB, ...)")
      ->required();
  import->add_flag("--replace", import_options.replace, "Empty the table first");
  std::string import_delimiter = ",";
  import->add_option("--delimiter", import_delimiter, "Field separator, by name or as the character (, ; |)")
      ->transform(CLI::Validator(delimiter_problem, "{comma,semicolon,tab,pipe}", "delimiter"));
  import->add_flag("--decimal-comma", import_options.decimal_comma,
                   "Numbers are written 1.000,50 (a decimal comma, '.' between thousands)");
  import
      ->add_option("--encoding", import_options.encoding,
                   "The file's encoding, turned into UTF-8: utf-8, latin-1 or windows-1252")
      ->capture_default_str()
      ->check(CLI::IsMember({"utf-8", "latin-1", "iso-8859-1", "windows-1252", "cp1252"}, CLI::ignore_case));
  import->add_option("file", import_options.file, "CSV file with a header line; - for standard input")
      ->required();
  std::string export_db, export_table, export_output;
  auto* exporter = app.add_subcommand("export", "Write a table as CSV, in the form import reads");
  exporter->add_option("--db", export_db, "SQLite file or postgresql:// URL")->required();
  exporter->add_option("--table", export_table, "Table to write")->required();
  exporter->add_option("--output", export_output, "Output file (default, or -: standard output)");
  bool export_bom = false;
  exporter->add_flag("--bom", export_bom, "Start the CSV with a UTF-8 byte order mark, for spreadsheets");

  // Putting the shards of one period together.
  MergeOptions merge_options;
  std::string merge_format = "csv";
  auto* merge =
      app.add_subcommand("merge", "Merge the outputs of zarvo run --shard into the output of one whole run");
  merge->add_option("inputs", merge_options.inputs, "Shard outputs, all in the format given")->required();
  merge->add_option("--format", merge_format, "Format of the inputs and the output")
      ->capture_default_str()
      ->check(CLI::IsMember({"csv", "json"}));
  merge->add_option("--output", merge_options.output, "Output file (default, or -: standard output)")
      ->check(not_empty);
  merge->add_flag("--bom", merge_options.bom,
                  "Start the CSV output with a UTF-8 byte order mark, for spreadsheets");
  merge->add_option("--db", merge_options.db,
                    "Check first that the inputs are every shard of one period, each once, as this "
                    "store's run journal has them");

  for (CLI::App* command : app.get_subcommands([](CLI::App*) { return true; }))
    command->footer(zarvo::cli::command_footer(command->get_name()));

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // A mistyped option is told as such, before what it leaves missing.
    if (const auto message = unknown_option_message(app, argc, argv)) {
      tell(*message);
      return zarvo::cli::exit_status(zarvo::cli::Ending::BadCommandLine);
    }
    // --help and --version print as CLI11 prints them; a mistake is told
    // as every message is, with where to read how the command is used.
    if (e.get_exit_code() == 0) {
      app.exit(e);
      return bare ? zarvo::cli::exit_status(zarvo::cli::Ending::BadCommandLine)
                  : zarvo::cli::exit_status(zarvo::cli::Ending::Done);
    }
    std::string command;
    for (CLI::App* sub : app.get_subcommands()) command = " " + sub->get_name();
    tell(fmt::format("zarvo: {} (see zarvo{} --help)\n", e.what(), command));
    return zarvo::cli::exit_status(zarvo::cli::Ending::BadCommandLine);
  }

  // "-" is standard output, as it is standard input for import.
  for (std::string* output : {&options.output, &merge_options.output, &export_output})
    if (*output == "-") output->clear();
  // The byte order mark is for CSV alone.
  const bool bom_without_csv = (*run && options.bom && format != "csv") ||
                               (*merge && merge_options.bom && merge_format != "csv") ||
                               (*schedule && schedule_options.bom && schedule_format != "csv");
  if (bom_without_csv) {
    tell("zarvo: --bom is for the CSV format only\n");
    return zarvo::cli::exit_status(zarvo::cli::Ending::BadCommandLine);
  }

  // Import and export look at their closed descriptors themselves.
  if (*import) {
    import_options.delimiter = import_delimiter.front();
    import_options.interrupted = &interruption();
    catch_interruptions();
    return zarvo::cli::import_table(import_options, ::isatty(STDERR_FILENO) != 0);
  }
  if (*exporter) {
    catch_interruptions();
    // On a terminal that is not also where the rows go.
    const bool progress = ::isatty(STDERR_FILENO) != 0 &&
                          !(export_output.empty() && same_terminal(STDOUT_FILENO, STDERR_FILENO));
    return zarvo::cli::export_table({export_db, export_table, export_output, &interruption(), {}, export_bom},
                                    progress);
  }
  reopen_if_closed(STDIN_FILENO);
  const bool stdout_closed = reopen_if_closed(STDOUT_FILENO);
  reopen_if_closed(STDERR_FILENO);
  catch_interruptions();
  stdout_taken = true;
  if (*init) return close_stdout(zarvo::cli::init(init_db, init_force));
  if (*closer) {
    if (close_options.run == 0 && close_options.undo == 0) {
      tell("zarvo: close needs --run ID --entries FILE, or --undo ID\n");
      return zarvo::cli::exit_status(zarvo::cli::Ending::BadCommandLine);
    }
    close_options.interrupted = &interruption();
    return close_stdout_after_commit(zarvo::cli::close(close_options, ::isatty(STDERR_FILENO) != 0));
  }
  if (*runs || *closes) {
    if (stdout_closed) {
      tell("zarvo: the standard output is closed; redirect it\n");
      return zarvo::cli::exit_status(zarvo::cli::Ending::OutputFailed);
    }
    const std::string& shape = *runs ? runs_format : closes_format;
    const ListFormat list_format = shape == "tsv"    ? ListFormat::Tsv
                                   : shape == "json" ? ListFormat::Json
                                                     : ListFormat::Table;
    return close_stdout(*runs ? zarvo::cli::list_runs(runs_db, list_format)
                              : zarvo::cli::list_closes(closes_db, list_format));
  }
  const bool to_stdout = *explain || *check || *schedule ||
                         (*run && (options.output.empty() || options.report == "-")) ||
                         (*merge && merge_options.output.empty());
  if (stdout_closed && to_stdout) {
    tell("zarvo: the standard output is closed; give --output FILE or redirect it\n");
    return zarvo::cli::exit_status(zarvo::cli::Ending::OutputFailed);
  }
  if (*explain)
    return close_stdout(zarvo::cli::explain(explain_db, explain_period, explain_type, explain_loan));
  if (*check) {
    check_options.interrupted = &interruption();
    return close_stdout(zarvo::cli::check(check_options, check_format == "json"));
  }
  if (*schedule) {
    schedule_options.format = schedule_format == "csv"    ? ScheduleFormat::Csv
                              : schedule_format == "json" ? ScheduleFormat::Json
                                                          : ScheduleFormat::Table;
    return close_stdout(zarvo::cli::schedule(schedule_options));
  }
  if (*merge) {
    merge_options.format = merge_format == "json" ? OutputFormat::Json : OutputFormat::Csv;
    merge_options.interrupted = &interruption();
    return close_stdout(zarvo::cli::merge(merge_options));
  }
  if (*run) {
    if (!shard.empty()) options.shard = *parse_shard(shard);
    options.format = format == "json" ? OutputFormat::Json : OutputFormat::Csv;
    const bool terminal = ::isatty(STDIN_FILENO) != 0 && ::isatty(STDERR_FILENO) != 0;
    if (on_sql_error.empty()) on_sql_error = terminal ? "ask" : "stop";
    options.on_sql_error = on_sql_error == "ask"        ? SqlErrorPolicy::Ask
                           : on_sql_error == "continue" ? SqlErrorPolicy::Continue
                                                        : SqlErrorPolicy::Stop;
    const bool progress = ::isatty(STDERR_FILENO) != 0 &&
                          !(options.output.empty() && same_terminal(STDOUT_FILENO, STDERR_FILENO));
    options.interrupted = &interruption();
    return close_stdout(zarvo::cli::run(options, progress));
  }
  return close_stdout(zarvo::cli::demo(demo_db, demo_loans, demo_threads));
} catch (const zarvo::Error& e) {
  const int status = zarvo::cli::told(e);
  return stdout_taken ? close_stdout(status) : status;
}
