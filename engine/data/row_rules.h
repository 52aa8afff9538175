// The rules a row of a table must pass to be loaded by import: the same
// that the runner applies to the stored rows it reads. Export holds the
// rows it writes to them too, so that what it writes is taken back.
#pragma once

#include <optional>
#include <string>

#include "datalib/record_codec.h"
#include "store/schema.h"
#include "store/value.h"

namespace zarvo::payroll {

// Whether the runner loads rows of `table` into a record (TNM, CPR, CMP,
// MSP, LIB), whose longs are 32 bits; the other tables keep 64-bit keys.
bool holds_records(store::Table table);

// The data library's record checks for a row of `table`, for the tables
// whose rows it loads into a record; none for the others.
std::optional<datalib::FieldProblem> record_problem(store::Table table, const store::Row& row);

// A row's key as lookups see it: each key column, trailing blanks
// removed, joined by a byte no key holds; none when a key column is NULL.
std::optional<std::string> key_of(const store::TableSchema& schema, const store::Row& row);

// A key of key_of() for a message: quoted, escaped, its columns joined by '/'.
std::string shown_key(std::string key);

}  // namespace zarvo::payroll
