#include "postgres/postgres_pipeline.h"

#include <poll.h>

namespace zarvo::store::postgres {

bool flush_pipeline(PGconn* connection) {
  if (PQsetnonblocking(connection, 1) != 0) return false;
  int pending;
  while ((pending = PQflush(connection)) == 1) {
    pollfd fd{PQsocket(connection), POLLIN | POLLOUT, 0};
    if (poll(&fd, 1, -1) < 0) break;
    if ((fd.revents & POLLIN) != 0 && PQconsumeInput(connection) == 0) break;
  }
  return PQsetnonblocking(connection, 0) == 0 && pending == 0;
}

ResultHandle next_answer(PGconn* connection) {
  ResultHandle result(PQgetResult(connection));
  if (result && PQresultStatus(result.get()) != PGRES_PIPELINE_SYNC)
    ResultHandle end(PQgetResult(connection));
  return result;
}

bool leave_pipeline(PGconn* connection) {
  if (PQexitPipelineMode(connection) == 1) return true;
  // A failed connection answers null at once, again and again: two nulls
  // in a row with nothing left to leave are the end of what it can give.
  constexpr int kMostAnswers = 1 << 20;
  int nulls = 0;
  for (int read = 0; read < kMostAnswers && nulls < 2; ++read) {
    ResultHandle rest(PQgetResult(connection));
    if (rest) {
      nulls = 0;
      continue;
    }
    if (PQexitPipelineMode(connection) == 1) break;
    ++nulls;
  }
  return false;
}

}  // namespace zarvo::store::postgres
