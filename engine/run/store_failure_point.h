// A loan in whose run a test can have the store fail as a whole, to see
// what a run reports then whatever the timing of its threads. Only a test
// sets ZARVO_TEST_STORE_FAILS_IN; without it the point is one comparison
// and nothing else.
#pragma once

#include <string_view>

namespace zarvo::payroll {

// Throws store::StoreUnavailable, naming `loan`, as a store that failed as
// a whole while the loan ran does, when the environment variable
// ZARVO_TEST_STORE_FAILS_IN is `loan`. Safe across threads.
void store_failure_point(std::string_view loan);

}  // namespace zarvo::payroll
