// One loan explained, as a value: what zarvo explain prints and
// Store::explain_loan() returns.
#pragma once

#include <functional>
#include <string>

#include "store/store.h"
#include "zarvo/explanation.h"

namespace zarvo::payroll {

// Runs `loan` of `period` on `payroll_type` against `connection` with every
// write kept back (nothing reaches the store), recording each step the run
// explains. `found` is called once the period, the payroll type and the
// loan are known, before the loan runs. Throws Error(CannotStart) for an unknown
// period, payroll type or loan, store::StoreError when the store fails.
Explanation explain_loan(store::Connection& connection, const std::string& period,
                         const std::string& payroll_type, const std::string& loan,
                         const std::function<void(const Explanation&)>& found = {});

}  // namespace zarvo::payroll
