/*
 * Holds the fixed help text printed after the options, and joins it into one footer for the
 * program and one for each command. main() sets program_footer() on the CLI11 app, then walks the
 * subcommands and sets command_footer() for each one's name, all before parsing, since parsing is
 * where --help is met. The command texts are rows of a constant table found by name; the program's
 * statuses come from exit_status_section() instead. So a change in the exit table reaches the
 * program's help by itself, while the rows here must be edited by hand.
 */
#include "help_texts.h"

#include <array>

#include "exit_statuses.h"

namespace zarvo::cli {
namespace {

// One row of kCommands. The views point at string literals, which last as long as the program, so
// a row owns nothing; a view of a temporary string would dangle. Being an aggregate, it takes its
// fields by position and leaves those not given empty: a comma lost between two literals joins
// them into one field and still compiles, with examples left empty.
struct CommandHelp {
  // Must equal the name given to add_subcommand() in main.cpp, letter for letter: main() looks the
  // row up by get_name(), and a difference leaves that command's help without a footer, with no
  // error.
  std::string_view name;
  // Ends in one newline when not empty; command_footer() adds the blank line after it. Only check
  // and close have notes.
  std::string_view notes;          // paragraphs before the exit statuses, or empty
  // Each status sits after two spaces and its meaning starts after 12 characters, a column set by
  // the longest entry: 2 + 8 for "130, 143" + 2. Continued lines are indented by the same 12. 130
  // is 128 + 2 (SIGINT) and 143 is 128 + 15 (SIGTERM), the rule Ending::Interrupted follows.
  std::string_view exit_statuses;  // "Exit status:" and its table
  // A long command line is split by a backslash at the line's end, written here as an escaped
  // backslash and then a newline, so that the example can be pasted into a shell as shown.
  std::string_view examples;       // "Examples:" and its command lines
};

// The exit statuses of run, as the README's "Exit status" table lists
// them: what you see, then the output.
constexpr std::string_view kRunExitStatuses =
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

// The size is deduced from the rows, so adding one needs no count. A new command also needs its
// name in main.cpp's own kCommands, or unknown_command() refuses it before CLI11 sees it, and an
// add_subcommand() there. The statuses listed have to follow what the commands return: explain()
// gives Done for a loan that ran and InPart otherwise, listed as 0 and 3. close lists a lost
// confirmation under 0, since close_stdout_after_commit() keeps that status once the change is
// committed.
constexpr std::array kCommands{
    CommandHelp{"init", "",
                "Exit status:\n"
                "  0         the schema is ready (made, or brought up to date)\n"
                "  1         bad command line\n"
                "  2         the store cannot be opened or made, holds tables of another\n"
                "            application (without --force), or the schema cannot be made\n",
                "Examples:\n"
                "  zarvo init --db payroll.db\n"
                "  zarvo init --db postgresql://payroll@db.example.org/payroll\n"},
    CommandHelp{"run", "", kRunExitStatuses,
                "Examples:\n"
                "  zarvo run --db payroll.db --period 2021-02-2 --payroll-type QUIN \\\n"
                "      --output 2021-02-2.csv\n"
                "  zarvo run --db payroll.db --period 2021-02-2 --payroll-type QUIN --loan P00001\n"},
    CommandHelp{"runs", "",
                "Exit status:\n"
                "  0         listed\n"
                "  1         bad command line\n"
                "  2         no store, not a zarvo store or an incomplete schema\n"
                "  5         the list could not be written\n",
                "Examples:\n"
                "  zarvo runs --db payroll.db\n"
                "  zarvo runs --db payroll.db --format tsv\n"},
    CommandHelp{"closes", "",
                "Exit status:\n"
                "  0         listed\n"
                "  1         bad command line\n"
                "  2         no store, not a zarvo store or an incomplete schema\n"
                "  5         the list could not be written\n",
                "Examples:\n"
                "  zarvo closes --db payroll.db\n"
                "  zarvo closes --db payroll.db --format json\n"},
    CommandHelp{"check",
                "Finds every loan a run reports as not run: a value of the loan, its loan type\n"
                "or its ledger rows that does not fit its field, a loan number the paging passes\n"
                "over. Also a balance of the loan's installment concept beyond the limits of a\n"
                "stored real (a run fails that loan). Not found: what a run only meets while\n"
                "computing (an amount or derived installment beyond the limits, a failed ledger\n"
                "statement).\n",
                "Exit status:\n"
                "  0         no problem\n"
                "  1         bad command line\n"
                "  2         the run could not start (with the message and status zarvo run\n"
                "            gives)\n"
                "  3         problems found\n"
                "  4         the store failed during the check: the problems before it stand, the\n"
                "            rest was not checked\n"
                "  130, 143  ended by Ctrl-C (SIGINT) or SIGTERM\n",
                "Examples:\n"
                "  zarvo check --db payroll.db --period 2021-02-2 --payroll-type QUIN\n"
                "  zarvo check --db payroll.db --period 2021-02-2 --payroll-type QUIN --format json\n"},
    CommandHelp{"demo", "",
                "Exit status:\n"
                "  0         both sample runs ran every loan\n"
                "  1         bad command line, or a --db that is a URL\n"
                "  2         --db is a file that no demo made, or the sample store cannot be\n"
                "            made or run\n"
                "  3, 4, 5   as zarvo run exits, for the worse of the two sample runs\n"
                "  130, 143  interrupted by Ctrl-C (SIGINT) or SIGTERM\n",
                "Examples:\n"
                "  zarvo demo\n"
                "  zarvo demo --db /tmp/sample.db --loans 1000\n"},
    CommandHelp{"explain", "",
                "Exit status:\n"
                "  0         explained: the loan ran\n"
                "  1         bad command line\n"
                "  2         no store or schema, unknown or unusable period, payroll type or\n"
                "            loan\n"
                "  3         explained: the loan would not run or would fail (why is said)\n"
                "  5         the explanation could not be written\n",
                "Examples:\n"
                "  zarvo explain --db payroll.db --period 2021-02-2 --payroll-type QUIN --loan P00001\n"},
    CommandHelp{"import", "",
                "Exit status:\n"
                "  0         loaded\n"
                "  1         bad command line\n"
                "  2         no store, no schema or no such table, or the store failed while\n"
                "            loading\n"
                "  3         the file was refused or could not be read; nothing was loaded\n"
                "  130, 143  interrupted by Ctrl-C (SIGINT) or SIGTERM; nothing was loaded\n",
                "Examples:\n"
                "  zarvo import --db payroll.db --table MSP loans.csv\n"
                "  zarvo import --db payroll.db --table CPR --replace - < periods.csv\n"},
    CommandHelp{"export", "",
                "Exit status:\n"
                "  0         written\n"
                "  1         bad command line\n"
                "  2         no store, no schema or no such table\n"
                "  3         a row holds a value import would not take back (table, row and\n"
                "            column named); with --output the file does not appear\n"
                "  5         the output could not be written (with --output the file then does\n"
                "            not appear)\n"
                "  130, 143  interrupted by Ctrl-C (SIGINT) or SIGTERM; with --output the file\n"
                "            does not appear\n",
                "Examples:\n"
                "  zarvo export --db payroll.db --table MSP --output loans.csv\n"},
    CommandHelp{"schedule", "",
                "Exit status:\n"
                "  0         shown\n"
                "  1         bad command line\n"
                "  2         no store or schema, unknown loan, period or payroll type\n"
                "  3         the loan cannot be run (why is said)\n"
                "  5         the output or the chart could not be written\n",
                "Examples:\n"
                "  zarvo schedule --db payroll.db --loan P00001 --payroll-type QUIN --from 2021-03-1\n"
                "  zarvo schedule --db payroll.db --loan P00001 --payroll-type QUIN --from 2021-03-1 \\\n"
                "      --format csv --svg P00001.svg\n"},
    CommandHelp{"close",
                "Takes each installment the run posted off its balance and moves MSP.F_ULT_DSCTO\n"
                "to the period's end and MSP.F_ULT_INT to its interest cut-off, all in one\n"
                "transaction recorded in CLOSES. --entries must be the run's output as written\n"
                "(its SHA-256 is checked against the journal). --recover also closes a run\n"
                "journaled as started whose process is gone, when it journaled the digest of\n"
                "its output before it was killed.\n",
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
                "            nothing was changed\n",
                "Examples:\n"
                "  zarvo close --db payroll.db --run 7 --entries 2021-02-2.csv\n"
                "  zarvo close --db payroll.db --undo 3\n"},
    CommandHelp{"merge", "",
                "Exit status:\n"
                "  0         merged\n"
                "            output: written; with any other status --output is not written and\n"
                "            standard output is incomplete\n"
                "  1         bad command line, or an --output that is not a text file\n"
                "  2         the --db store cannot be opened or is not a zarvo store\n"
                "  3         an input refused or unreadable (file and line named), or with --db\n"
                "            not a completed run's output, or not every shard of one period once\n"
                "  5         the output could not be written\n"
                "  130, 143  interrupted by Ctrl-C (SIGINT) or SIGTERM\n",
                "Examples:\n"
                "  zarvo merge --db payroll.db --output 2021-02-2.csv shard-1.csv shard-2.csv shard-3.csv\n"},
};

}  // namespace

// The "zarvo help COMMAND" that this text points to is no subcommand: main() rewrites the
// arguments before parsing, so {zarvo, help, run} becomes {zarvo, run, --help} and prints the
// footer of run.
std::string program_footer() {
  // exit_status_section() returns a std::string, so + appends the literals, which the compiler has
  // already joined into one. No line break is put between the two: the section has to end with its
  // own, or "What each status means" would run on from its last line.
  return exit_status_section() +
         "What each status means for a command: zarvo help COMMAND.\n"
         "\n"
         "Examples:\n"
         "  zarvo init --db payroll.db\n"
         "  zarvo import --db payroll.db --table MSP loans.csv\n"
         "  zarvo run --db payroll.db --period 2021-02-2 --payroll-type QUIN --output 2021-02-2.csv\n"
         "  zarvo close --db payroll.db --run 7 --entries 2021-02-2.csv\n"
         "\n"
         "Environment:\n"
         "  PGPASSWORD, PGPASSFILE, PGHOST, PGUSER, ...\n"
         "            read by libpq for what a postgresql:// URL leaves out (its password\n"
         "            is never shown in a message)\n"
         "  WAYLAND_DISPLAY, DISPLAY, PATH\n"
         "            the desktop whose clipboard gets a failed ledger statement's text when\n"
         "            run goes on past it (wl-copy, else xclip or xsel, found on PATH)\n";
}

// Finds the row and joins its parts with an empty line between them. For runs, which has no notes,
// the result starts at "Exit status:" and goes on, after one empty line, with "Examples:"; for
// check the notes and an empty line come first.
std::string command_footer(std::string_view command) {
  // A plain scan is enough for a dozen rows, and their order has no effect unless a name is there
  // twice: then the first row wins.
  for (const CommandHelp& help : kCommands) {
    if (help.name != command) continue;
    std::string footer(help.notes);
    // Without the test, a command with no notes would get an empty line at the top of its footer.
    // The notes already end in a newline, so one more makes the empty line.
    if (!footer.empty()) footer += "\n";
    // exit_statuses ends in a newline too, so the single one added leaves one empty line before
    // the examples. append() returns a reference to the local string; the return type is a value,
    // so the text is copied out before footer is gone.
    return footer.append(help.exit_statuses).append("\n").append(help.examples);
  }
  // Reached when no row matches, an empty name included. This is not treated as an error: main()
  // sets the empty text as the footer, so a subcommand without a row still parses and runs, and
  // only its help lacks these sections.
  return {};
}

}  // namespace zarvo::cli
