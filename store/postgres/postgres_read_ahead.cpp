#include "postgres/postgres_read_ahead.h"

#include <algorithm>
#include <cstdint>
#include <variant>

#include "postgres/postgres_pipeline.h"
#include "postgres/postgres_result.h"
#include "postgres/postgres_session.h"
#include "postgres/postgres_sql.h"
#include "store/backend_rules.h"

namespace zarvo::store::postgres {
namespace {

constexpr const char* kSavepoint = "SAVEPOINT zarvo_read_ahead";
constexpr const char* kRollBack = "ROLLBACK TO SAVEPOINT zarvo_read_ahead";
constexpr const char* kRelease = "RELEASE SAVEPOINT zarvo_read_ahead";
constexpr const char* kBalances = "zarvo_claim_balances";
constexpr const char* kLedgers = "zarvo_claim_ledgers";

// Loans' worth of balances and ledger reads in one part: the first part is
// waited for before the first loan runs, the rest come while loans run.
constexpr std::size_t kPartSize = 64;

bool has_zero_byte(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Two text array parameters.
Parameters text_arrays(const std::vector<Value>& first, const std::vector<Value>& second) {
  Parameters params;
  for (const std::vector<Value>* values : {&first, &second}) {
    std::vector<const Value*> column;
    column.reserve(values->size());
    for (const Value& value : *values) column.push_back(&value);
    params.add_array(column, postgres_sql::kText);
  }
  return params;
}

// The row number a set read gives first in row `row`, from 1; 0 when it is
// none.
std::size_t ordinal(const PGresult* result, int row) {
  const Value number = read_value(result, row, 0);
  const auto* n = std::get_if<std::int64_t>(&number);
  return n != nullptr && *n > 0 ? static_cast<std::size_t>(*n) : 0;
}

}  // namespace

void ReadAheadAnswers::start(PGconn* connection, const Connection::ReadAhead& ahead) {
  if (PQtransactionStatus(connection) != PQTRANS_INTRANS) return;
  if (PQenterPipelineMode(connection) != 1) return;

  // One savepoint for the lot: a statement that fails aborts the
  // transaction, so that what follows it fails too until the rollback to
  // the savepoint at the end; those are run on their own when asked. The
  // index plans set inside it end with it. Each part ends with a sync,
  // which has the server send its answers at once: the first part is
  // waited for, the rest come while the first loans run.
  Pipeline<Sent> pipeline(connection);
  const bool statements = literals_are_standard(connection);
  const std::string plans = postgres_sql::claim_read_plans();
  const std::string texts = postgres_sql::claim_ledger_columns_are_texts();
  bool ok = pipeline.query(kSavepoint, Sent::command) && pipeline.query(plans.c_str(), Sent::command);

  // The statements that have a ledger read beside them are read by it.
  const std::size_t ledgers = std::min(ahead.ledgers.size(), ahead.statements.size());
  std::size_t balance = 0, ledger = 0, statement = ledgers;
  while (ok && (balance < ahead.balances.size() ||
                (statements && (ledger < ledgers || statement < ahead.statements.size())))) {
    std::vector<Value> loans, concepts;
    const std::size_t first_key = keys_.size();
    for (const std::size_t end = std::min(balance + kPartSize, ahead.balances.size()); balance < end;
         ++balance) {
      const auto& [loan, concept_code] = ahead.balances[balance];
      if (has_zero_byte(loan) || has_zero_byte(concept_code)) continue;
      keys_.emplace_back(trim_trailing_blanks(loan), trim_trailing_blanks(concept_code));
      loans.emplace_back(keys_.back().first);
      concepts.emplace_back(keys_.back().second);
    }
    if (!loans.empty()) {
      if (!balances_prepared_) {
        // Taken as made from here on; its answer says if it was not.
        balances_prepared_ = true;
        ok = pipeline.prepare(kBalances, postgres_sql::claim_balances(), Sent::prepare_balances);
      }
      Parameters params = text_arrays(loans, concepts);
      ok = ok && pipeline.prepared(kBalances, params.values(), params.size(), Sent::balances);
      if (ok) balance_parts_.emplace_back(first_key, keys_.size());
    }

    std::vector<Value> employees, ledger_loans;
    const std::size_t first_text = ledger_texts_.size();
    for (const std::size_t end = std::min(ledger + kPartSize, ledgers); ok && statements && ledger < end;
         ++ledger) {
      const std::string& sql = ahead.statements[ledger];
      const Connection::ReadAhead::Ledger& read = ahead.ledgers[ledger];
      if (has_zero_byte(sql) || has_zero_byte(read.empleado) || has_zero_byte(read.n_prestamo)) continue;
      ledger_texts_.push_back(sql);
      employees.emplace_back(read.empleado);
      ledger_loans.emplace_back(read.n_prestamo);
    }
    if (ok && !employees.empty()) {
      if (!ledgers_prepared_) {
        ledgers_prepared_ = true;
        ok = pipeline.prepare(kLedgers, postgres_sql::claim_ledger_rows(), Sent::prepare_ledgers);
      }
      Parameters params = text_arrays(employees, ledger_loans);
      ok = ok && pipeline.query(texts.c_str(), Sent::ledger_columns) &&
           pipeline.prepared(kLedgers, params.values(), params.size(), Sent::ledgers);
      if (ok) ledger_parts_.emplace_back(first_text, ledger_texts_.size());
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
  part_ends_.push_back(pipeline.order().size());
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

void ReadAheadAnswers::take_balances(const PGresult* result) {
  const auto [first, last] = balance_parts_.at(balance_parts_taken_++);
  if (PQresultStatus(result) != PGRES_TUPLES_OK || PQnfields(result) < 2) return;
  std::vector<Balance> answers(last - first);
  for (int row = 0; row < PQntuples(result); ++row) {
    const std::size_t at = ordinal(result, row);
    if (at == 0 || at > answers.size()) return;  // not what was asked: none is kept
    // The first row, as the lookup of one key reads it.
    if (answers[at - 1].found) continue;
    answers[at - 1] = Balance{true, read_value(result, row, 1)};
  }
  for (std::size_t i = 0; i < answers.size(); ++i) balances_.emplace(keys_[first + i], std::move(answers[i]));
}

void ReadAheadAnswers::take_ledgers(ResultHandle result) {
  const auto [first, end] = ledger_parts_.at(ledger_parts_taken_++);
  const std::size_t count = end - first;
  if (!ledger_columns_are_texts_ || PQresultStatus(result.get()) != PGRES_TUPLES_OK) return;
  const int rows = PQntuples(result.get());
  const std::shared_ptr<const PGresult> shared(result.release(), PQclear);
  // Each statement's rows follow those of the one before it; rows out of
  // that order would mean the join was not run as written: none is kept.
  std::vector<std::pair<int, int>> ranges(count, {rows, rows});
  std::size_t last = 0;
  for (int row = 0; row < rows; ++row) {
    const std::size_t at = ordinal(shared.get(), row);
    if (at == 0 || at > ranges.size() || at < last) return;
    if (at != last) ranges[at - 1].first = row;
    ranges[at - 1].second = row + 1;
    last = at;
  }
  for (std::size_t i = 0; i < count; ++i)
    ledgers_.emplace_back(ledger_texts_[first + i],
                          pass_through_part(shared, ranges[i].first, ranges[i].second, 1));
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
    switch (what) {
      case Sent::prepare_balances:
        balances_prepared_ = PQresultStatus(result.get()) == PGRES_COMMAND_OK;
        break;
      case Sent::prepare_ledgers:
        ledgers_prepared_ = PQresultStatus(result.get()) == PGRES_COMMAND_OK;
        break;
      case Sent::balances:
        take_balances(result.get());
        break;
      case Sent::ledger_columns:
        ledger_columns_are_texts_ = PQresultStatus(result.get()) == PGRES_TUPLES_OK &&
                                    PQntuples(result.get()) == 1 &&
                                    std::string_view(PQgetvalue(result.get(), 0, 0)) == "t";
        break;
      case Sent::ledgers:
        take_ledgers(std::move(result));
        break;
      case Sent::statement: {
        const bool kept = PQresultStatus(result.get()) == PGRES_TUPLES_OK;
        statements_.emplace_back(texts_[statements_read_++],
                                 kept ? pass_through_rows(std::move(result)) : nullptr);
        break;
      }
      case Sent::command:
      case Sent::sync:
        break;
    }
  }
  // Every answer read: the connection is free again. An answer beyond
  // those sent would mean the pipeline was not what was read: none is kept.
  if (parts_read_ == part_ends_.size() && !leave_pipeline(std::exchange(connection_, nullptr))) {
    balances_.clear();
    ledgers_.clear();
    statements_.clear();
  }
  return true;
}

void ReadAheadAnswers::settle() {
  while (read_part()) {
  }
}

std::optional<ReadAheadAnswers::Balance> ReadAheadAnswers::balance(const std::string& loan,
                                                                   const std::string& concept_code) {
  for (;;) {
    auto found = balances_.find({loan, concept_code});
    if (found != balances_.end()) return found->second;
    if (!read_part()) return std::nullopt;
  }
}

namespace {

// The answer of the statement of text `sql` in `answers`, taken out with
// those sent before it: the module asks in the order the statements were
// sent, so those before the one it asks were not asked for (their loan was
// not due) and never will be.
std::unique_ptr<Result> take_from(std::deque<std::pair<std::string, std::unique_ptr<Result>>>& answers,
                                  std::string_view sql) {
  for (auto at = answers.begin(); at != answers.end(); ++at) {
    if (at->first != sql) continue;
    std::unique_ptr<Result> result = std::move(at->second);
    answers.erase(answers.begin(), at + 1);
    return result;
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<Result> ReadAheadAnswers::take_statement(std::string_view sql) {
  for (;;) {
    if (std::unique_ptr<Result> rows = take_from(ledgers_, sql)) return rows;
    if (!read_part()) return take_from(statements_, sql);
  }
}

void ReadAheadAnswers::clear() {
  settle();
  order_.clear();
  part_ends_.clear();
  read_ = parts_read_ = statements_read_ = 0;
  balance_parts_.clear();
  ledger_parts_.clear();
  balance_parts_taken_ = ledger_parts_taken_ = 0;
  keys_.clear();
  ledger_texts_.clear();
  texts_.clear();
  ledger_columns_are_texts_ = false;
  balances_.clear();
  ledgers_.clear();
  statements_.clear();
}

}  // namespace zarvo::store::postgres
