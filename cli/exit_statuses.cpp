/*
 * Holds the exit statuses in one table, from which both the returned numbers and the help text are
 * made, so that the two agree. An error's kind is first mapped to an ending, and the ending is
 * then looked up in the table.
 */
#include "exit_statuses.h"

#include <array>

#include "zarvo/message_text.h"

namespace zarvo::cli {
namespace {

// `status` is the number used and `heading` the text shown in the help. For Interrupted the status
// is only a base: 128 plus SIGINT (2) is 130, plus SIGTERM (15) is 143.
constexpr std::array kTable{
    ExitRow{Ending::Done, 0, "0", "done"},
    ExitRow{Ending::BadCommandLine, 1, "1",
            "a bad command line: unknown command or option, a value that is not\n"
            "a number or out of range"},
    ExitRow{Ending::CannotStart, 2, "2",
            "could not start: no store, not a zarvo store, an unknown period,\n"
            "payroll type or loan"},
    ExitRow{Ending::InPart, 3, "3", "done in part, problems found, or refused (what and why is said)"},
    ExitRow{Ending::StoreFailed, 4, "4", "the store failed on the way"},
    ExitRow{Ending::OutputFailed, 5, "5", "the output could not be written"},
    ExitRow{Ending::Interrupted, 128, "130, 143", "interrupted by Ctrl-C (SIGINT) or SIGTERM"},
};

}  // namespace

std::span<const ExitRow> exit_table() { return kTable; }

int exit_status(Ending ending, int signal) {
  for (const ExitRow& row : kTable)
    if (row.ending == ending) return ending == Ending::Interrupted ? row.status + signal : row.status;
  // Ends only because CannotStart has a row; without that row this call would repeat itself
  // without end.
  return exit_status(Ending::CannotStart);  // not reached: every ending has its row
}

Ending ending_of(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::InvalidRequest:
      return Ending::BadCommandLine;
    case ErrorKind::CannotStart:
    case ErrorKind::LoadFailed:  // rolled back: as if it had not started
      return Ending::CannotStart;
    case ErrorKind::Refused:
      return Ending::InPart;
    case ErrorKind::StoreFailed:
      return Ending::StoreFailed;
    case ErrorKind::OutputFailed:
      return Ending::OutputFailed;
    case ErrorKind::Interrupted:
      return Ending::Interrupted;
  }
  // Stands after the switch rather than as a default, so that compilers can warn when a new kind
  // has no case.
  return Ending::CannotStart;
}

int exit_status(const Error& error) { return exit_status(ending_of(error.kind()), error.signal()); }

int told(const Error& error) {
  std::string text = "zarvo: " + std::string(error.what()) + "\n";
  for (const std::string& note : error.notes()) text += "zarvo: " + note + "\n";
  payroll::tell(text);
  return exit_status(error);
}

std::string exit_status_section() {
  constexpr std::size_t kColumn = 12;  // where the meaning starts, as in every command's help
  std::string section = "Exit status:\n";
  for (const ExitRow& row : kTable) {
    std::string line = "  " + std::string(row.heading);
    // Pads to the column but would also cut a longer heading; the longest, "130, 143", takes 10 of
    // the 12 with its indent.
    line.resize(kColumn, ' ');
    // One output line per line of the meaning: the first carries the heading, the later ones only
    // spaces.
    for (std::string_view rest = row.meaning; !rest.empty();) {
      const std::size_t end = rest.find('\n');
      section += line + std::string(rest.substr(0, end)) + "\n";
      line = std::string(kColumn, ' ');
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
  }
  return section;
}

}  // namespace zarvo::cli
