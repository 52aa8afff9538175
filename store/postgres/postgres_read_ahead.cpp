#include "postgres/postgres_read_ahead.h"

#include <algorithm>

#include "store/backend_rules.h"
#include "postgres/postgres_pipeline.h"
#include "postgres/postgres_session.h"

namespace zarvo::store::postgres {
namespace {

constexpr const char* kSavepoint = "SAVEPOINT zarvo_read_ahead";
constexpr const char* kRollBack = "ROLLBACK TO SAVEPOINT zarvo_read_ahead";
constexpr const char* kRelease = "RELEASE SAVEPOINT zarvo_read_ahead";

// Loans' worth of lookups and statements in one part: the first part is
// waited for before the first loan runs, the rest come while loans run.
constexpr std::size_t kPartSize = 16;

bool has_zero_byte(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

void ReadAheadAnswers::start(PGconn* connection, const char* balance_statement,
                             const Connection::ReadAhead& ahead) {
  if (PQtransactionStatus(connection) != PQTRANS_INTRANS) return;
  if (PQenterPipelineMode(connection) != 1) return;

  // One savepoint for the lot: a statement that fails aborts the
  // transaction, so that what follows it fails too until the rollback to
  // the savepoint at the end; those are run on their own when asked. Each
  // part ends with a sync, which has the server send its answers at once.
  Pipeline<Sent> pipeline(connection);
  const bool statements = literals_are_standard(connection);
  bool ok = pipeline.query(kSavepoint, Sent::command);
  std::size_t balance = 0, statement = 0;
  while (ok && (balance < ahead.balances.size() || (statements && statement < ahead.statements.size()))) {
    for (const std::size_t end = std::min(balance + kPartSize, ahead.balances.size()); ok && balance < end;
         ++balance) {
      const auto& [loan, concept_code] = ahead.balances[balance];
      if (has_zero_byte(loan) || has_zero_byte(concept_code)) continue;
      keys_.emplace_back(trim_trailing_blanks(loan), trim_trailing_blanks(concept_code));
      const char* values[] = {keys_.back().first.c_str(), keys_.back().second.c_str()};
      ok = pipeline.prepared(balance_statement, values, 2, Sent::balance);
    }
    for (const std::size_t end = std::min(statement + kPartSize, ahead.statements.size());
         ok && statements && statement < end; ++statement) {
      const std::string& sql = ahead.statements[statement];
      if (has_zero_byte(sql)) continue;
      texts_.push_back(sql);
      ok = pipeline.query(sql.c_str(), Sent::statement);
    }
    ok = ok && pipeline.sync(Sent::sync);
    part_ends_.push_back(pipeline.order().size());
  }
  // The last part takes the transaction back to how it was; what was sent
  // is answered up to its sync whatever failed to be sent.
  pipeline.query(kRollBack, Sent::command) && pipeline.query(kRelease, Sent::command);
  pipeline.sync(Sent::sync);
  if (part_ends_.empty()) part_ends_.push_back(0);
  part_ends_.back() = pipeline.order().size();
  order_ = pipeline.order();
  connection_ = connection;
  if (!pipeline.flush()) {
    // Nothing can be trusted to have been sent whole.
    leave_pipeline(connection);
    connection_ = nullptr;
    return;
  }
  read_part();
}

bool ReadAheadAnswers::read_part() {
  if (connection_ == nullptr || parts_read_ == part_ends_.size()) return false;
  const std::size_t end = part_ends_[parts_read_++];
  for (; read_ < end; ++read_) {
    const Sent what = order_[read_];
    ResultHandle result = next_answer(connection_);
    if (!result) {
      // The connection is gone: the calls will say so. What was not read
      // is dropped with it.
      leave_pipeline(std::exchange(connection_, nullptr));
      return false;
    }
    if (what == Sent::sync || what == Sent::command) continue;
    const bool kept = PQresultStatus(result.get()) == PGRES_TUPLES_OK;
    if (what == Sent::balance) {
      if (kept) balances_.emplace(keys_[balances_read_], std::move(result));
      ++balances_read_;
    } else {
      statements_.emplace_back(texts_[statements_read_],
                               kept ? std::optional(std::move(result)) : std::nullopt);
      ++statements_read_;
    }
  }
  // Every answer read: the connection is free again. An answer beyond
  // those sent would mean the pipeline was not what was read: none is kept.
  if (parts_read_ == part_ends_.size() && !leave_pipeline(std::exchange(connection_, nullptr))) {
    balances_.clear();
    statements_.clear();
  }
  return true;
}

void ReadAheadAnswers::settle() {
  while (read_part()) {
  }
}

const PGresult* ReadAheadAnswers::balance(const std::string& loan, const std::string& concept_code) {
  for (;;) {
    auto found = balances_.find({loan, concept_code});
    if (found != balances_.end()) return found->second.get();
    if (!read_part()) return nullptr;
  }
}

std::optional<ResultHandle> ReadAheadAnswers::take_statement(std::string_view sql) {
  for (;;) {
    // The module asks in the order the statements were sent: those before the
    // one it asks were not asked for (their loan was not due) and never will be.
    for (auto at = statements_.begin(); at != statements_.end(); ++at) {
      if (at->first != sql) continue;
      std::optional<ResultHandle> result = std::move(at->second);
      statements_.erase(statements_.begin(), at + 1);
      return result;
    }
    if (!read_part()) return std::nullopt;
  }
}

void ReadAheadAnswers::clear() {
  settle();
  order_.clear();
  part_ends_.clear();
  read_ = parts_read_ = balances_read_ = statements_read_ = 0;
  keys_.clear();
  texts_.clear();
  balances_.clear();
  statements_.clear();
}

}  // namespace zarvo::store::postgres
