// Bulk loading on PostgreSQL with COPY ... FROM STDIN: the rows travel in
// COPY's text format, many to a message, and the server checks and stores
// them in one statement, far faster than one INSERT a row.
//
// Text format: one line a row, columns separated by a tab, NULL as \N, and
// in a value the backslash, tab, newline and carriage return escaped as
// \\, \t, \n, \r. Integers are digits, reals the shortest text that reads
// back as the same double, dates 'YYYY-MM-DD' (the session's DateStyle is
// ISO).
#pragma once

#include <libpq-fe.h>

#include <functional>
#include <memory>
#include <string_view>

#include "store/backend_rules.h"
#include "store/store.h"

namespace zarvo::store::postgres {

// Throws StoreError for a failure: the server's result when there is one
// (may be null) and a text of our own otherwise. Never returns.
using CopyFailure = std::function<void(const PGresult* result, std::string_view message, Doing doing)>;

// Begins a transaction on `connection` (which must be idle), empties
// `table` when `replace`, and starts a COPY into it. The loader keeps
// `connection` and `fail` and must not outlive them.
std::unique_ptr<BulkLoad> copy_load(PGconn* connection, Table table, bool replace, CopyFailure fail);

// One value in COPY's text format, appended to `out`; false for a text
// with a zero byte, which PostgreSQL cannot hold.
bool append_copy_value(std::string& out, const Value& value);

}  // namespace zarvo::store::postgres
