// How a zarvo command ends, and the exit status each way has: the one
// table the program maps its endings to statuses by, and that its help
// texts list (the program's help is written from it; each command's lists
// a part of it).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "zarvo/error.h"

namespace zarvo::cli {

enum class Ending {
  Done,            // everything asked was done
  BadCommandLine,  // refused before anything was read or written
  CannotStart,     // nothing ran
  InPart,          // done in part, problems found, or refused (what and why is said)
  StoreFailed,     // the store failed on the way
  OutputFailed,    // the output could not be written
  Interrupted,     // a signal ended it: 128 + the signal's number
};

struct ExitRow {
  Ending ending;
  int status;                // for Interrupted, 128 (the signal's number is added)
  std::string_view heading;  // the status as the help lists it: "0", "130, 143"
  std::string_view meaning;  // as the program's help says it, lines after the first indented
};

// The exit status of `ending`; for Interrupted, 128 + `signal`.
int exit_status(Ending ending, int signal = 0);

// How a command that threw `error` ends.
Ending ending_of(ErrorKind kind);

// The exit status of a command that threw `error`.
int exit_status(const Error& error);

// Tells `error` on stderr ("zarvo: " and its message, then each of its
// notes as a line of its own) and answers the exit status it ends with.
int told(const Error& error);

// The program help's "Exit status:" section, from the table.
std::string exit_status_section();

// Every row of the table, in status order.
std::span<const ExitRow> exit_table();

}  // namespace zarvo::cli
