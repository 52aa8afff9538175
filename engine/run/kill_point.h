// Named moments of a command at which a test can have the process killed,
// to see what the store and the files hold then. Only a test sets
// ZARVO_TEST_KILL_AT; without it each point is one comparison and nothing
// else.
#pragma once

#include <string_view>

namespace zarvo::payroll {

// Ends the process with SIGKILL, as a crash would (nothing cleaned up, no
// handler run), when the environment variable ZARVO_TEST_KILL_AT is `name`.
// Safe across threads.
void kill_point(std::string_view name);

}  // namespace zarvo::payroll
