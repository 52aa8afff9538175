// Commands sent in one pipeline (libpq's pipeline mode): queued without
// waiting for answers, pushed out at once, and answered in the order they
// were sent, so that many commands cost one round trip. Shared by the
// reads ahead (postgres_read_ahead.h) and the batches of writes
// (postgres_write_batch.h).
#pragma once

#include <libpq-fe.h>

#include <vector>

#include "postgres/postgres_values.h"

namespace zarvo::store::postgres {

// Pushes everything queued out to the server, reading what comes back
// meanwhile, so that neither side waits on a full buffer of the other.
// False when the connection failed.
bool flush_pipeline(PGconn* connection);

// The next answer in a pipeline: a command's result (the NULL that ends it
// read too) or a sync's. Null when the connection failed before it came.
ResultHandle next_answer(PGconn* connection);

// Takes the connection out of pipeline mode, reading and dropping any
// answer left unread (the connection failed midway). False when answers
// had to be dropped, or the connection is still in pipeline mode.
bool leave_pipeline(PGconn* connection);

// The commands queued on a connection in pipeline mode, each with what
// the caller means by it, in the order sent.
template <class Tag>
class Pipeline {
 public:
  explicit Pipeline(PGconn* connection) : connection_(connection) {}

  // Each queues one command, false when libpq could not (then nothing
  // more should be sent).
  bool query(const char* sql, Tag what) {
    return sent(PQsendQueryParams(connection_, sql, 0, nullptr, nullptr, nullptr, nullptr, 0), what);
  }
  bool prepared(const char* name, const char* const* values, int count, Tag what) {
    return sent(PQsendQueryPrepared(connection_, name, count, values, nullptr, nullptr, 0), what);
  }
  // Prepares `statement` as `name` on the server, for later prepared().
  bool prepare(const char* name, const postgres_sql::Statement& statement, Tag what) {
    return sent(
        PQsendPrepare(connection_, name, statement.sql.c_str(),
                      static_cast<int>(statement.parameter_types.size()), statement.parameter_types.data()),
        what);
  }
  bool sync(Tag what) { return sent(PQpipelineSync(connection_), what); }
  bool flush() { return flush_pipeline(connection_); }

  const std::vector<Tag>& order() const { return order_; }

 private:
  bool sent(int ok, Tag what) {
    if (ok != 1) return false;
    order_.push_back(what);
    return true;
  }
  PGconn* connection_;
  std::vector<Tag> order_;
};

}  // namespace zarvo::store::postgres
