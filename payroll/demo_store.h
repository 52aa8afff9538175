// A realistic sample store for the demo: monthly and fortnightly loans on a
// fortnightly payroll, both year bases, modes "A" and "V", percentage
// charges, pending ledger rows, loans with no installment amount yet, and
// the trace switched on for one installment concept.
#pragma once

#include <cstddef>
#include <string>

#include "store/store.h"

namespace zarvo::payroll {

inline constexpr const char* kDemoPeriod = "2021-02-2";  // 16 to 28 February 2021
inline constexpr const char* kDemoPayrollType = "QUIN";  // fortnightly
inline constexpr const char* kDemoMarker = "zarvo:demo";   // VSV setting marking a demo store

// Creates the schema and fills an empty store with `loans` loans.
void build_demo_store(store::Connection& connection, std::size_t loans);

// Sets the system setting that chooses the interest method ("N" or "D").
void set_interest_method(store::Connection& connection, std::string_view method);

}  // namespace zarvo::payroll
