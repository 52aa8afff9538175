// The one table of exit statuses: every kind of error has its status, and
// the help texts list no status the table does not have.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "exit_statuses.h"
#include "help_texts.h"

namespace zarvo::cli {
namespace {

// Checks exit statuses from two sides: sample errors go through exit_status, and the statuses
// printed in help texts are compared with those of exit_table(). listed_statuses and
// table_statuses both turn headings such as "130, 143" into sets of integers, so order and repeats
// do not count. The program's help must give the same set as the table, while a command's help
// needs only a nonempty part of it.
struct KindCase {
  ErrorKind kind;
  int signal;
  int status;
};

TEST(ExitTable, EachErrorKindHasItsStatus) {
  const KindCase cases[] = {
      {ErrorKind::InvalidRequest, 0, 1}, {ErrorKind::CannotStart, 0, 2},    {ErrorKind::LoadFailed, 0, 2},
      {ErrorKind::Refused, 0, 3},        {ErrorKind::StoreFailed, 0, 4},    {ErrorKind::OutputFailed, 0, 5},
      {ErrorKind::Interrupted, 2, 130},  {ErrorKind::Interrupted, 15, 143},
  };
  for (const KindCase& c : cases) {
    // An interruption carries its signal, which sets the status: signal 2 gives 130 and 15 gives
    // 143, that is 128 plus the signal.
    const Error error =
        c.kind == ErrorKind::Interrupted ? Error::interrupted(c.signal, "stopped") : Error(c.kind, "failed");
    EXPECT_EQ(exit_status(error), c.status)
        << "kind " << kind_name(c.kind) << " signal " << c.signal << ": expected " << c.status;
  }
}

// The statuses an "Exit status:" section of a help text lists: "0", "130, 143", "3, 4, 5".
std::set<int> listed_statuses(const std::string& help) {
  std::set<int> statuses;
  std::istringstream in(help);
  bool on = false;
  for (std::string line; std::getline(in, line);) {
    if (line == "Exit status:") {
      on = true;
      continue;
    }
    if (!on) continue;
    if (line.empty() || line[0] != ' ') break;
    if (line.size() < 3 || line[2] == ' ') continue;  // a meaning's later line
    // The heading ends at the next two spaces: in "  3, 4  refused" they are found at 6, so 6 - 2
    // = 4 characters, "3, 4", are taken. std::stoi skips the blank before the 4.
    std::istringstream heads(line.substr(2, line.find("  ", 2) - 2));
    for (std::string head; std::getline(heads, head, ',');) statuses.insert(std::stoi(head));
  }
  return statuses;
}

std::set<int> table_statuses() {
  std::set<int> statuses;
  for (const ExitRow& row : exit_table()) {
    std::istringstream heads{std::string(row.heading)};
    for (std::string head; std::getline(heads, head, ',');) statuses.insert(std::stoi(head));
  }
  return statuses;
}

TEST(ExitTable, TheProgramHelpListsEveryRow) {
  EXPECT_EQ(listed_statuses(program_footer()), table_statuses()) << program_footer();
  // A meaning may span lines that the help indents in its own way, so only its first line is
  // looked for.
  for (const ExitRow& row : exit_table())
    EXPECT_NE(program_footer().find(std::string(row.meaning.substr(0, row.meaning.find('\n')))),
              std::string::npos)
        << "status " << row.heading << " not in the program's help";
}

TEST(ExitTable, CommandHelpsListOnlyStatusesOfTheTable) {
  const std::set<int> known = table_statuses();
  for (const char* command : {"init", "run", "runs", "closes", "check", "demo", "explain", "import", "export",
                              "schedule", "close", "merge"}) {
    const std::set<int> listed = listed_statuses(command_footer(command));
    // An empty set would pass the loop below without checking anything.
    EXPECT_FALSE(listed.empty()) << command << " lists no exit status";
    for (int status : listed) EXPECT_TRUE(known.contains(status)) << command << " lists status " << status;
  }
}

}  // namespace
}  // namespace zarvo::cli
