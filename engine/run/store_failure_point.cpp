/*
 * Makes the run of the one loan named in an environment variable fail with a store error.
 */
#include "run/store_failure_point.h"

#include <cstdlib>
#include <string>

#include "store/store.h"

namespace zarvo::payroll {

void store_failure_point(std::string_view loan) {
  // Read once, at the first call; later changes to the variable go unseen.
  static const char* const wanted = std::getenv("ZARVO_TEST_STORE_FAILS_IN");
  if (wanted != nullptr && loan == wanted)
    throw store::StoreUnavailable("loan " + std::string(loan) +
                                  ": the store failed (ZARVO_TEST_STORE_FAILS_IN)");
}

}  // namespace zarvo::payroll
