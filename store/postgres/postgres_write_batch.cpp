#include "postgres/postgres_write_batch.h"

#include "postgres/postgres_pipeline.h"

namespace zarvo::store::postgres {
namespace {

// What one answer in the pipeline is for.
enum class Sent { begin, statement, end, sync };

}  // namespace

BatchAnswers run_batch(PGconn* connection, std::vector<BatchStatement>& statements, const char* ending) {
  BatchAnswers answers;
  if (PQenterPipelineMode(connection) != 1) return answers;  // BEGIN unanswered: the caller says why
  Pipeline<Sent> pipeline(connection);
  bool ok = pipeline.query("BEGIN", Sent::begin);
  for (BatchStatement& statement : statements) {
    if (!ok) break;
    ok = pipeline.prepared(statement.name, statement.parameters.values(), statement.parameters.size(),
                           Sent::statement);
  }
  ok = ok && pipeline.query(ending, Sent::end);
  // Every command queued is answered up to a sync, so the answers can be read to the end.
  pipeline.sync(Sent::sync);
  pipeline.flush();

  for (Sent what : pipeline.order()) {
    ResultHandle answer = next_answer(connection);
    if (!answer) break;  // the connection is gone: what is left stays unanswered
    if (what == Sent::begin) answers.begin = std::move(answer);
    if (what == Sent::statement) answers.statements.push_back(std::move(answer));
    if (what == Sent::end) answers.end = std::move(answer);
  }
  answers.statements.resize(statements.size());
  leave_pipeline(connection);
  return answers;
}

}  // namespace zarvo::store::postgres
