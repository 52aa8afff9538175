// The run journal and the close journal of a store as lists: a table for
// people (the default), or every column for programs, tab-separated or as
// a JSON array.
#pragma once

#include <string>

#include "zarvo/api.h"

namespace zarvo::payroll {

enum class ListFormat { Table, Tsv, Json };

// The runs of the store at `db`, oldest first, as text in `format`; the
// table shows with each run the close that took it. Throws
// zarvo::Error(CannotStart) when the store cannot be opened or lacks the
// schema, Error(OutputFailed) when a stored text cannot go into JSON.
ZARVO_ENGINE_API std::string runs_list(const std::string& db, ListFormat format = ListFormat::Table);

// The closes of the store at `db`, oldest first, as runs_list() lists runs.
ZARVO_ENGINE_API std::string closes_list(const std::string& db, ListFormat format = ListFormat::Table);

}  // namespace zarvo::payroll
