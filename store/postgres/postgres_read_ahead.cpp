#include "postgres/postgres_read_ahead.h"

#include <vector>

#include "store/backend_rules.h"
#include "postgres/postgres_pipeline.h"
#include "postgres/postgres_session.h"

namespace zarvo::store::postgres {
namespace {

constexpr const char* kSavepoint = "SAVEPOINT zarvo_read_ahead";
constexpr const char* kRollBack = "ROLLBACK TO SAVEPOINT zarvo_read_ahead";
constexpr const char* kRelease = "RELEASE SAVEPOINT zarvo_read_ahead";

// What one result in the pipeline answers.
enum class Sent { balance, statement, command, sync };

// A failed statement aborts the transaction, and the pipeline skips what
// follows it up to the next sync: each part sits between a savepoint, a
// sync and the savepoint's rollback, so that what follows runs on as if
// nothing had failed. A read-only transaction loses nothing by the rollback.
using ReadPipeline = Pipeline<Sent>;

bool open_part(ReadPipeline& pipeline) { return pipeline.query(kSavepoint, Sent::command); }
bool close_part(ReadPipeline& pipeline) {
  return pipeline.sync(Sent::sync) && pipeline.query(kRollBack, Sent::command) &&
         pipeline.query(kRelease, Sent::command);
}

bool has_zero_byte(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

const PGresult* ReadAheadAnswers::balance(const std::string& loan, const std::string& concept_code) const {
  auto found = balances_.find({loan, concept_code});
  return found == balances_.end() ? nullptr : found->second.get();
}

std::optional<ResultHandle> ReadAheadAnswers::take_statement(std::string_view sql) {
  // The module asks in the order the statements were sent: those before the
  // one it asks were not asked for (their loan was not due) and never will be.
  for (auto at = statements_.begin(); at != statements_.end(); ++at) {
    if (at->first != sql) continue;
    std::optional<ResultHandle> result = std::move(at->second);
    statements_.erase(statements_.begin(), at + 1);
    return result;
  }
  return std::nullopt;
}

void ReadAheadAnswers::clear() {
  balances_.clear();
  statements_.clear();
}

ReadAheadAnswers read_ahead(PGconn* connection, const char* balance_statement,
                            const Connection::ReadAhead& ahead) {
  ReadAheadAnswers answers;
  if (PQtransactionStatus(connection) != PQTRANS_INTRANS) return answers;
  if (PQenterPipelineMode(connection) != 1) return answers;

  std::vector<std::pair<std::string, std::string>> keys;
  std::vector<const std::string*> texts;
  ReadPipeline pipeline(connection);
  bool ok = true;
  if (!ahead.balances.empty()) {
    ok = open_part(pipeline);
    for (const auto& [loan, concept_code] : ahead.balances) {
      if (!ok) break;
      if (has_zero_byte(loan) || has_zero_byte(concept_code)) continue;
      keys.emplace_back(trim_trailing_blanks(loan), trim_trailing_blanks(concept_code));
      const char* values[] = {keys.back().first.c_str(), keys.back().second.c_str()};
      ok = pipeline.prepared(balance_statement, values, 2, Sent::balance);
    }
    ok = ok && close_part(pipeline);
  }
  // The statements go in one part: once one fails the rest of the part is
  // skipped, and a statement not answered is run on its own when asked, so
  // only the common case, where none fails, is made fast.
  if (ok && literals_are_standard(connection) && !ahead.statements.empty()) {
    ok = open_part(pipeline);
    for (const std::string& sql : ahead.statements) {
      if (!ok) break;
      if (has_zero_byte(sql)) continue;
      texts.push_back(&sql);
      ok = pipeline.query(sql.c_str(), Sent::statement);
    }
    ok = ok && close_part(pipeline);
  }
  // Every command sent is answered up to a sync, so the results can be read to the end.
  if (pipeline.order().empty() || pipeline.order().back() != Sent::sync) pipeline.sync(Sent::sync);
  const bool flushed = pipeline.flush();

  std::size_t balance = 0, statement = 0;
  for (Sent what : pipeline.order()) {
    if (!flushed) break;
    ResultHandle result = next_answer(connection);
    if (!result) break;  // the connection is gone: the calls will say so
    if (what == Sent::sync) continue;
    const bool kept = PQresultStatus(result.get()) == PGRES_TUPLES_OK;
    if (what == Sent::balance && kept) answers.balances_.emplace(keys[balance], std::move(result));
    if (what == Sent::statement)
      answers.statements_.emplace_back(*texts[statement],
                                       kept ? std::optional(std::move(result)) : std::nullopt);
    if (what == Sent::balance) ++balance;
    if (what == Sent::statement) ++statement;
  }
  // Results left unread (the connection failed midway): none can be trusted.
  if (!leave_pipeline(connection)) answers.clear();
  return answers;
}

}  // namespace zarvo::store::postgres
