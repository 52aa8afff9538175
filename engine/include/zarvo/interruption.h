// Ctrl-C (SIGINT) and SIGTERM during a run. The handler only records the
// signal; the run loop sees it and ends the run as the user's "end" at a
// failed statement does, so that the output file is removed and the
// interruption reported.
#pragma once

#include <atomic>

#include "zarvo/api.h"

namespace zarvo::payroll {

// Installs the handlers for SIGINT and SIGTERM. A second signal of either
// kind ends the process at once, for a run that does not come to a stop:
// by that signal (exit status 128 + its number), once the partial output
// files still open are removed.
ZARVO_ENGINE_API void catch_interruptions();

// The signal that interrupted the run, 0 while none came. Safe across
// threads and in the signal handler.
ZARVO_ENGINE_API const std::atomic<int>& interruption();

}  // namespace zarvo::payroll
