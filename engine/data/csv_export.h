// Writing one table of a store as CSV, in the form import_csv() reads
// back to the same content: a header of every column in schema order, then
// one record per row (in the store's order), cells by csv_values.h.
//
// Every row is first held to the rules import applies (data/row_rules.h
// and the cell rules of csv_values.h): a value import would refuse or read
// back as another (a BLOB, a text that is not UTF-8, an infinite real, a
// text in a number's column, a key twice) is refused with its table, row
// and column, so that what export writes, import takes back. An empty text
// in a date column means no date, as NULL does, and import reads it as NULL.
#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <stdexcept>

#include "store/run_data.h"

namespace zarvo::payroll {

// Writes `table` to `out`; returns the number of rows written. Throws
// zarvo::Error(Refused) for a row import would not take back ("TABLE row
// N ...: COLUMN: VALUE: reason", values escaped for a message; the rows
// before it are written), Error(Interrupted) once `interrupted` (when
// given) is not 0, looked at before each row, store::StoreError when the store fails
// and std::runtime_error when `out` does. `written` (when given) is told
// the rows written so far after each row.
std::size_t export_csv(store::RunData& store, store::Table table, std::FILE* out,
                       const std::atomic<int>* interrupted = nullptr,
                       const std::function<void(std::size_t)>& written = {});

}  // namespace zarvo::payroll
