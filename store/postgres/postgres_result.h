// The Result of a pass-through statement on PostgreSQL.
#pragma once

#include <libpq-fe.h>

#include <memory>
#include <string_view>

#include "postgres/postgres_session.h"
#include "postgres/postgres_values.h"
#include "store/store.h"

namespace zarvo::store::postgres {

// Runs `sql` (one statement, as it stands) on `connection` and takes in all
// its rows before returning, so a statement that writes has written, and a
// failure is in error_text() / driver_error(). Never throws for a failing
// statement. The extended protocol runs one statement only: text holding
// two is refused by the server, unrun.
//
// The rows are held in memory, which suits the statements this serves (one
// loan's ledger rows) and leaves the connection free for other statements
// while they are read. The Result does not refer to the connection and may
// outlive it.
//
// Inside a transaction the statement runs under a savepoint, so that its
// failure leaves the transaction usable, as on SQLite. A session whose
// standard_conforming_strings was turned off meanwhile is refused a
// statement: its quoted texts would not mean what they say.
std::unique_ptr<Result> run_pass_through(PGconn* connection, std::string_view sql, const Secrets& secrets);

// The Result run_pass_through() gives for a statement that ran and gave
// `rows` (read ahead, see postgres_read_ahead.h).
std::unique_ptr<Result> pass_through_rows(ResultHandle rows);

// The Result of a statement whose rows are rows [first_row, end_row) of
// `rows` from column `first_column` on: one statement's part of a set
// read (see postgres_read_ahead.h), shared with the others' parts.
std::unique_ptr<Result> pass_through_part(std::shared_ptr<const PGresult> rows, int first_row, int end_row,
                                          int first_column);

}  // namespace zarvo::store::postgres
