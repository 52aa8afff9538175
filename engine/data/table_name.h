// The table a user names on the command line.
#pragma once

#include <string_view>

#include "store/store.h"

namespace zarvo::payroll {

// Finds the table `name` (any case) in a store that has its schema. Throws
// zarvo::Error(CannotStart) saying why not (no schema, unknown table),
// store::StoreError when the store fails.
store::Table resolve_table(store::Connection& connection, std::string_view name);

}  // namespace zarvo::payroll
