/*
 * Compares each named point with an environment variable read once, on the first call.
 */
#include "run/kill_point.h"

#include <csignal>
#include <cstdlib>

namespace zarvo::payroll {

void kill_point(std::string_view name) {
  static const char* const wanted = std::getenv("ZARVO_TEST_KILL_AT");
  if (wanted != nullptr && name == wanted) std::raise(SIGKILL);
}

}  // namespace zarvo::payroll
