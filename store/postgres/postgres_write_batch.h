// A batch of writes as one transaction in one pipeline (libpq's pipeline
// mode): BEGIN, every write and COMMIT go out together with one sync, and
// their answers come back in order, so the batch costs one round trip
// instead of one for each write and two more for the transaction.
#pragma once

#include <libpq-fe.h>

#include <vector>

#include "postgres/postgres_values.h"

namespace zarvo::store::postgres {

// One write of a batch: a prepared statement of the connection and its
// parameters.
struct BatchStatement {
  const char* name;
  Parameters parameters;
};

// What came back for a batch, in the order sent. A null answer is one the
// connection failed before giving (and so is every one after it).
struct BatchAnswers {
  ResultHandle begin;
  std::vector<ResultHandle> statements;  // one for each statement sent
  ResultHandle end;                      // the ending's
};

// Sends BEGIN, `statements` and `ending` ("COMMIT", or "ROLLBACK" to make
// them only to see whether they fail) in one pipeline with one sync on
// `connection`, idle and outside pipeline mode, and reads every answer. A
// statement that fails aborts the transaction: the server skips what
// follows up to the sync, the ending too, and leaves the transaction
// failed, for the caller to roll back. Each statement must therefore fail
// on the server whenever the batch must not be committed. The connection
// is back out of pipeline mode on return.
BatchAnswers run_batch(PGconn* connection, std::vector<BatchStatement>& statements, const char* ending);

}  // namespace zarvo::store::postgres
