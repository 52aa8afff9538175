// Writing one table of a store as CSV, in the form import_csv() reads
// back to the same content: a header of every column in schema order, then
// one record per row (in the store's order), cells by csv_values.h.
#pragma once

#include <cstdio>

#include "store/run_data.h"

namespace zarvo::payroll {

// Writes `table` to `out`; returns the number of rows written. Throws
// store::StoreError when the store fails and std::runtime_error when `out`
// does.
std::size_t export_csv(store::RunData& store, store::Table table, std::FILE* out);

}  // namespace zarvo::payroll
