// The table a user names on the command line.
#pragma once

#include <string_view>

#include "store/store.h"

namespace zarvo::payroll {

// Finds the table `name` (any case) in a store that has its schema. Returns
// the exit status: 0 with `table` set, or 2 after printing why not (no
// schema, unknown table). Throws store::StoreError when the store fails.
int resolve_table(store::Connection& connection, std::string_view name, store::Table& table);

}  // namespace zarvo::payroll
