// A realistic sample store for the demo: monthly and fortnightly loans on a
// fortnightly payroll, both year bases, modes "A" and "V", percentage
// charges, pending ledger rows, loans with no installment amount yet, and
// the trace switched on for one installment concept.
#pragma once

#include <cstddef>
#include <string>

#include "store/store.h"

namespace zarvo::payroll {

inline constexpr const char* kDemoPeriod = "2021-02-2";   // 16 to 28 February 2021
inline constexpr const char* kDemoPayrollType = "QUIN";   // fortnightly
inline constexpr const char* kDemoMarker = "zarvo:demo";  // VSV setting marking a demo store

// Creates the schema and fills an empty store with `loans` loans, the
// interest method set to `interest_method` ("N" or "D").
void build_demo_store(store::Admin& store, std::size_t loans, std::string_view interest_method = "N");

// True when `connection`'s store is one build_demo_store() made: its marker
// carries the demo's description and its number of loans, and the store
// holds just those loans and the demo's periods and payroll types. A real
// store that happens to hold a setting of the marker's name is not one.
bool is_demo_store(store::Connection& connection);

// Sets the system setting that chooses the interest method ("N" or "D").
void set_interest_method(store::Admin& store, std::string_view method);

}  // namespace zarvo::payroll
