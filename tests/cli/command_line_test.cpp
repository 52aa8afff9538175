// The command line as a user meets it: the help of every command, the exit
// statuses it lists beside the README's, the bash completion and the man
// page. Expectations are read from the program's own --help, so that a
// command or option added later is held to the same rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/process.h"

namespace zarvo::testing {
namespace {

// One entry of a help section: "  --db TEXT REQUIRED      SQLite file ...".
struct HelpEntry {
  std::string head;                // what stands before the text: "--db TEXT REQUIRED", "130, 143"
  std::vector<std::string> names;  // "-h", "--help"; a command or positional's one name
  std::string value;               // what follows the names: "TEXT REQUIRED", "TEXT:{csv,json}"
  std::string text;                // the description, on the line or the next one
};

// A --help, split into its sections ("Options", "Subcommands", ...).
struct Help {
  std::vector<std::pair<std::string, std::vector<HelpEntry>>> sections;
  const std::vector<HelpEntry>* section(const std::string& name) const {
    for (const auto& [title, entries] : sections)
      if (title == name) return &entries;
    return nullptr;
  }
  std::vector<HelpEntry> entries(const std::string& name) const {
    const auto* found = section(name);
    return found ? *found : std::vector<HelpEntry>{};
  }
};

std::string trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

std::vector<std::string> split(const std::string& s, char by) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string part; std::getline(in, part, by);) out.push_back(part);
  return out;
}

// Section titles stand at the start of a line and end with a colon; an
// entry is indented two blanks, its text two blanks after its head; the
// text goes on in the lines indented further (the first of them when the
// head is too long to leave room).
Help parse_help(const std::string& text) {
  Help help;
  for (const std::string& line : lines_of(text)) {
    if (!line.empty() && line[0] != ' ' && line.back() == ':') {
      help.sections.push_back({line.substr(0, line.size() - 1), {}});
      continue;
    }
    if (help.sections.empty() || line.size() < 3 || line.compare(0, 2, "  ") != 0) continue;
    auto& entries = help.sections.back().second;
    if (line.compare(0, 10, std::string(10, ' ')) == 0 && !entries.empty()) {
      std::string& continued = entries.back().text;
      continued.append(continued.empty() ? "" : " ").append(trimmed(line));
      continue;
    }
    if (line[2] == ' ') continue;
    const std::string body = line.substr(2);
    const auto gap = body.find("  ");
    const std::string head = body.substr(0, gap);
    HelpEntry entry;
    entry.head = head;
    entry.text = gap == std::string::npos ? std::string() : trimmed(body.substr(gap));
    const auto blank = head.find(' ');
    entry.names = split(head.substr(0, blank), ',');
    if (blank != std::string::npos) entry.value = head.substr(blank + 1);
    entries.push_back(entry);
  }
  return help;
}

Help help_of(const std::vector<std::string>& args) {
  std::vector<std::string> with_help = args;
  with_help.push_back("--help");
  const ProcessResult r = run_zarvo(with_help);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  return parse_help(r.out);
}

std::vector<std::string> commands() {
  std::vector<std::string> out;
  for (const HelpEntry& e : help_of({}).entries("Subcommands")) out.push_back(e.names.at(0));
  return out;
}

std::set<std::string> option_names(const Help& help, bool long_only) {
  std::set<std::string> out;
  for (const HelpEntry& e : help.entries("Options"))
    for (const std::string& name : e.names)
      if (!long_only || name.starts_with("--")) out.insert(name);
  return out;
}

// The README's "Exit status" table: the status, and what you see followed
// by "output: " and the output, backquotes dropped.
std::vector<std::pair<std::string, std::string>> readme_exit_statuses() {
  std::vector<std::pair<std::string, std::string>> rows;
  bool in_table = false;
  for (std::string line : lines_of(read_file(ZARVO_README))) {
    if (line == "### Exit status")
      in_table = true;
    else if (in_table && line.starts_with("#"))
      break;
    if (!in_table || !line.starts_with("| ") || line.size() < 3 ||
        !isdigit(static_cast<unsigned char>(line[2])))
      continue;
    line.erase(std::remove(line.begin(), line.end(), '`'), line.end());
    const std::vector<std::string> cells = split(line, '|');
    std::string meaning = trimmed(cells.at(2));
    if (cells.size() > 3 && !trimmed(cells.at(3)).empty())
      meaning.append(" output: ").append(trimmed(cells.at(3)));
    rows.push_back({trimmed(cells.at(1)), meaning});
  }
  return rows;
}

std::vector<std::pair<std::string, std::string>> exit_statuses(const Help& help) {
  std::vector<std::pair<std::string, std::string>> rows;
  for (const HelpEntry& e : help.entries("Exit status")) rows.push_back({e.head, e.text});
  return rows;
}

std::string joined_statuses(const Help& help) {
  std::string out;
  for (const auto& [head, text] : exit_statuses(help))
    out.append(head).append(": ").append(text).append("\n");
  return out;
}

// What the completion script offers for the words of a command line, the
// last one being completed, as bash calls the function registered for zarvo.
// The first word, the program, is the zarvo built with the tests.
std::set<std::string> completions(std::vector<std::string> words) {
  words.at(0) = ZARVO_BIN;
  const char* script =
      "source \"$1\" || exit 9; shift\n"
      "f=$(complete -p zarvo | sed -n 's/.* -F \\([^ ]*\\) .*/\\1/p')\n"
      "[ -n \"$f\" ] || exit 8\n"
      "COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); COMP_LINE=\"$*\"; COMP_POINT=${#COMP_LINE}\n"
      "\"$f\" zarvo \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD - 1]}\"\n"
      "printf '%s\\n' \"${COMPREPLY[@]}\"";
  std::vector<std::string> args{"--norc", "--noprofile", "-c", script, "bash", ZARVO_COMPLETION};
  args.insert(args.end(), words.begin(), words.end());
  const ProcessResult r = run_process("bash", args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::set<std::string> out;
  for (const std::string& line : lines_of(r.out))
    if (!line.empty()) out.insert(line);
  return out;
}

std::string joined(const std::set<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out.append(out.empty() ? "" : " ").append(item);
  return out;
}

TEST(CommandLineTest, HelpEndsWithTheExitStatusesOfTheReadme) {
  const auto readme = readme_exit_statuses();
  ASSERT_GE(readme.size(), 6u) << "no exit status table in " << ZARVO_README;
  EXPECT_EQ(exit_statuses(help_of({"run"})), readme) << "zarvo run --help";
  // Every command says how it ends.
  for (const std::string& command : commands())
    EXPECT_FALSE(exit_statuses(help_of({command})).empty()) << "zarvo " << command << " --help";
}

// Each command lists the statuses it can end with, not run's, and shows
// how it is used.
TEST(CommandLineTest, EachCommandsHelpHasItsOwnExitStatusesAndExamples) {
  struct Case {
    std::vector<std::string> command;  // none: the program's own help
    std::vector<std::string> statuses;
  };
  const Case cases[] = {
      {{}, {"0", "1", "2", "3", "4", "5", "130, 143"}},
      {{"init"}, {"0", "1", "2"}},
      {{"run"}, {"0", "1", "2", "3", "4", "5", "130, 143"}},
      {{"runs"}, {"0", "1", "2", "5"}},
      {{"closes"}, {"0", "1", "2", "5"}},
      {{"check"}, {"0", "1", "2", "3", "4", "130, 143"}},
      {{"demo"}, {"0", "1", "2", "3, 4, 5", "130, 143"}},
      {{"explain"}, {"0", "1", "2", "3", "5"}},
      {{"import"}, {"0", "1", "2", "3", "130, 143"}},
      {{"export"}, {"0", "1", "2", "3", "5", "130, 143"}},
      {{"schedule"}, {"0", "1", "2", "3", "5"}},
      {{"close"}, {"0", "1", "2", "3", "4", "130, 143"}},
      {{"merge"}, {"0", "1", "2", "3", "5", "130, 143"}},
  };
  const std::string run_table = joined_statuses(help_of({"run"}));
  std::set<std::string> covered;
  for (const Case& c : cases) {
    const std::string name = c.command.empty() ? "zarvo" : "zarvo " + c.command.front();
    const Help help = help_of(c.command);
    std::vector<std::string> heads;
    for (const auto& [head, text] : exit_statuses(help)) heads.push_back(head);
    EXPECT_EQ(heads, c.statuses) << name << " --help";
    if (!c.command.empty() && c.command.front() != "run") {
      EXPECT_NE(joined_statuses(help), run_table) << name << " --help shows run's exit statuses";
    }
    const auto examples = help.entries("Examples");
    EXPECT_FALSE(examples.empty()) << name << " --help has no examples";
    for (const HelpEntry& e : examples)
      EXPECT_TRUE(c.command.empty() ? e.head.starts_with("zarvo ")
                                    : e.head == name || e.head.starts_with(name + " "))
          << name << " --help: example " << e.head;
    if (!c.command.empty()) covered.insert(c.command.front());
  }
  const std::vector<std::string> all = commands();
  EXPECT_EQ(covered, std::set<std::string>(all.begin(), all.end())) << "a command without a case here";
  EXPECT_FALSE(help_of({}).entries("Environment").empty()) << "zarvo --help names no environment variable";
}

// A command line the parser refuses is told as every message is: with the
// program's name first, and where to read how the command is used.
TEST(CommandLineTest, ACommandLineMistakeIsToldAsZarvosMessage) {
  struct Case {
    std::vector<std::string> args;
    std::string said;  // the whole of stderr
  };
  const Case cases[] = {
      {{"run", "--db", "x.db"}, "zarvo: --period is required (see zarvo run --help)\n"},
      {{"close", "--db", "x.db", "--run", "3"}, "zarvo: --run requires --entries (see zarvo close --help)\n"},
      {{"run", "--db", "x.db", "--period", "P", "--payroll-type", "Q", "--threads", "-1"},
       "zarvo: --threads: not a number: -1 (give it in decimal digits) (see zarvo run --help)\n"},
      {{"run", "--db", "x.db", "--period", "P", "--payroll-type", "Q", "--format", "xml"},
       "zarvo: --format: xml not in {csv,json} (see zarvo run --help)\n"},
  };
  for (const Case& c : cases) {
    const ProcessResult r = run_zarvo(c.args);
    std::string shown = "zarvo";
    for (const std::string& arg : c.args) shown += " " + arg;
    EXPECT_EQ(r.status, 1) << shown;
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_EQ(r.err, c.said) << shown;
  }
}

// "zarvo" alone and "zarvo help [COMMAND]" show the help that --help shows.
TEST(CommandLineTest, HelpAloneAndHelpOfACommandShowTheHelp) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> same_as;  // the --help of these
    int status;
  };
  const Case cases[] = {
      {{}, {}, 1},  // no command given: the help, but a command line that does nothing
      {{"help"}, {}, 0},
      {{"help", "run"}, {"run"}, 0},
      {{"help", "schedule"}, {"schedule"}, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> with_help = c.same_as;
    with_help.push_back("--help");
    const ProcessResult expected = run_zarvo(with_help);
    const ProcessResult got = run_zarvo(c.args);
    std::string shown = "zarvo";
    for (const std::string& arg : c.args) shown += " " + arg;
    EXPECT_EQ(got.status, c.status) << shown << "\n" << got.err;
    EXPECT_EQ(got.out, expected.out) << shown;
    EXPECT_NE(got.out, "") << shown;
  }
  const ProcessResult unknown = run_zarvo({"help", "shedule"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.err.find("zarvo: unknown command shedule; did you mean schedule?"), std::string::npos)
      << unknown.err;
}

// A mistyped command or option is named with the nearest one there is.
TEST(CommandLineTest, AMistypedNameIsToldWithTheNearestKnownOne) {
  struct Case {
    std::vector<std::string> args;
    std::string said;  // the whole of stderr
  };
  const Case cases[] = {
      {{"rnu", "--db", "x.db"},
       "zarvo: unknown command rnu; did you mean run? The commands are init, run, runs, check, demo, "
       "explain, import, export, schedule, close, closes and merge (see zarvo --help)\n"},
      {{"shedule"}, "zarvo: unknown command shedule; did you mean schedule? The commands are"},
      {{"payroll"}, "zarvo: unknown command payroll; the commands are"},
      // an unknown option is told before the required ones it leaves missing
      {{"run", "--db", "x.db", "--period", "P", "--payrol-type", "Q"},
       "zarvo: unknown option --payrol-type for run; did you mean --payroll-type? (see zarvo run --help)\n"},
      {{"run", "--db", "x.db", "--perod=P", "--payroll-type", "Q"},
       "zarvo: unknown option --perod for run; did you mean --period? (see zarvo run --help)\n"},
      {{"schedule", "--frm", "P"},
       "zarvo: unknown option --frm for schedule; did you mean --from? (see zarvo schedule --help)\n"},
      {{"close", "--db", "x.db", "--Undo", "3"},
       "zarvo: unknown option --Undo for close; did you mean --undo? (see zarvo close --help)\n"},
      {{"--verison"}, "zarvo: unknown option --verison; did you mean --version? (see zarvo --help)\n"},
      // nothing near: no guess
      {{"run", "--zz"}, "zarvo: unknown option --zz for run (see zarvo run --help)\n"},
  };
  for (const Case& c : cases) {
    const ProcessResult r = run_zarvo(c.args);
    std::string shown = "zarvo";
    for (const std::string& arg : c.args) shown += " " + arg;
    EXPECT_EQ(r.status, 1) << shown;
    EXPECT_EQ(r.out, "") << shown;
    const bool whole = c.said.ends_with("\n");
    EXPECT_TRUE(whole ? r.err == c.said : r.err.starts_with(c.said))
        << shown << "\n expected: " << c.said << "\n got:      " << r.err;
  }
}

TEST(CommandLineTest, EveryCommandAndEveryOptionInTheHelpHasAText) {
  const Help main = help_of({});
  ASSERT_GE(main.entries("Subcommands").size(), 6u);
  for (const HelpEntry& e : main.entries("Subcommands")) EXPECT_NE(e.text, "") << "command " << e.names.at(0);
  for (const HelpEntry& e : main.entries("Options")) EXPECT_NE(e.text, "") << "zarvo " << e.names.back();
  for (const std::string& command : commands()) {
    const Help help = help_of({command});
    EXPECT_TRUE(option_names(help, true).contains("--help")) << command;
    for (const char* section : {"Options", "Positionals"})
      for (const HelpEntry& e : help.entries(section))
        EXPECT_NE(e.text, "") << "zarvo " << command << " " << e.names.back();
  }
}

TEST(CommandLineTest, BashCompletionOffersTheCommandsAndOptionsOfTheHelp) {
  const std::vector<std::string> all = commands();
  ASSERT_FALSE(all.empty());
  const std::set<std::string> command_set(all.begin(), all.end());
  EXPECT_EQ(joined(completions({"zarvo", ""})), joined(command_set)) << "zarvo <TAB>";
  EXPECT_EQ(joined(completions({"zarvo", "--"})), joined(option_names(help_of({}), true))) << "zarvo --<TAB>";
  for (const std::string& command : all) {
    const std::string prefix = command.substr(0, 1);
    std::set<std::string> starting;
    for (const std::string& c : all)
      if (c.starts_with(prefix)) starting.insert(c);
    EXPECT_EQ(joined(completions({"zarvo", prefix})), joined(starting)) << "zarvo " << prefix << "<TAB>";

    const Help help = help_of({command});
    EXPECT_EQ(joined(completions({"zarvo", command, "--"})), joined(option_names(help, true)))
        << "zarvo " << command << " --<TAB>";
    EXPECT_EQ(joined(completions({"zarvo", command, "-"})), joined(option_names(help, false)))
        << "zarvo " << command << " -<TAB>";
    // Options already given do not end the offer of the others.
    EXPECT_EQ(joined(completions({"zarvo", "--version", command, "--help", "--"})),
              joined(option_names(help, true)))
        << "zarvo --version " << command << " --help --<TAB>";
  }
}

TEST(CommandLineTest, BashCompletionOffersTheValuesAnOptionLists) {
  std::size_t with_choices = 0;
  for (const std::string& command : commands()) {
    for (const HelpEntry& e : help_of({command}).entries("Options")) {
      if (e.value.empty()) continue;
      const std::string& option = e.names.back();
      const auto open = e.value.find('{'), close = e.value.find('}');
      std::set<std::string> choices;
      if (open != std::string::npos && close != std::string::npos) {
        for (const std::string& choice : split(e.value.substr(open + 1, close - open - 1), ','))
          choices.insert(choice);
        ++with_choices;
      }
      // No choices: nothing offered, so that the shell completes file names.
      EXPECT_EQ(joined(completions({"zarvo", command, option, ""})), joined(choices))
          << command << " " << option;
      EXPECT_EQ(joined(completions({"zarvo", command, option, "=", ""})), joined(choices))
          << command << " " << option << "=";
      for (const std::string& choice : choices)
        EXPECT_EQ(joined(completions({"zarvo", command, option, choice.substr(0, 1)})),
                  joined(std::set<std::string>{choice}))
            << command << " " << option << " " << choice.substr(0, 1);
    }
  }
  EXPECT_GE(with_choices, 2u) << "run lists the values of --format and --on-sql-error";
  const ProcessResult r = run_process(
      "bash", {"--norc", "--noprofile", "-c", "source \"$1\"; complete -p zarvo", "bash", ZARVO_COMPLETION});
  EXPECT_NE(r.out.find("-o default"), std::string::npos) << r.out << r.err;
}

// The man page, made at build time: every command, option and exit status.
TEST(CommandLineTest, ManPageHoldsEveryCommandOptionAndExitStatus) {
  const std::string man_page = ZARVO_MAN_PAGE;
  if (man_page.empty()) GTEST_SKIP() << "help2man is not installed: no man page was built";
  std::string page = read_file(man_page);
  ASSERT_NE(page, "") << man_page;
  // Font changes (\fB--output\fR) are no part of the text.
  for (const char* font : {"\\fB", "\\fI", "\\fR", "\\fP"})
    for (auto at = page.find(font); at != std::string::npos; at = page.find(font, at)) page.erase(at, 3);
  for (const char* section : {".SH \"EXIT STATUS\"", ".SH EXAMPLES", ".SH ENVIRONMENT"})
    EXPECT_NE(page.find(std::string("\n") + section + "\n"), std::string::npos) << section;
  // A text the help wraps goes on in the next line of the page, indented
  // in a section shown as it is written.
  std::replace(page.begin(), page.end(), '\n', ' ');
  page.erase(std::unique(page.begin(), page.end(), [](char a, char b) { return a == ' ' && b == ' '; }),
             page.end());
  // The page writes a minus sign as \-.
  const auto roff = [](const std::string& text) {
    std::string out;
    for (char c : text) out.append(c == '-' ? "\\-" : std::string(1, c));
    return out;
  };
  for (const std::string& command : commands()) {
    EXPECT_NE(page.find("zarvo " + command), std::string::npos) << command;
    for (const std::string& option : option_names(help_of({command}), false))
      EXPECT_NE(page.find(roff(option)), std::string::npos) << command << " " << option;
  }
  for (const auto& [status, meaning] : readme_exit_statuses())
    EXPECT_NE(page.find(roff(meaning)), std::string::npos) << status << " " << meaning;
  // The program's own sections, from its help.
  for (const char* section : {"Exit status", "Examples", "Environment"})
    for (const HelpEntry& e : help_of({}).entries(section)) {
      EXPECT_NE(page.find(roff(e.head)), std::string::npos) << section << ": " << e.head;
      EXPECT_NE(page.find(roff(e.text)), std::string::npos) << section << ": " << e.text;
    }
}

}  // namespace
}  // namespace zarvo::testing
