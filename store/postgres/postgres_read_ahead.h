// Reading a batch of lookups and pass-through statements ahead in one
// pipeline (libpq's pipeline mode), inside the connection's read snapshot:
// one round trip for the lot instead of one each. The answers are read a
// part at a time, as they are asked for, so that the server works on the
// later loans' statements while the first loans run.
#pragma once

#include <libpq-fe.h>

#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "postgres/postgres_values.h"
#include "store/store.h"

namespace zarvo::store::postgres {

// What was sent and what came back, each answer handed out once. While
// parts are unread the connection stays in pipeline mode: nothing else may
// be sent on it before settle().
class ReadAheadAnswers {
 public:
  ReadAheadAnswers() = default;
  ReadAheadAnswers(const ReadAheadAnswers&) = delete;
  ReadAheadAnswers& operator=(const ReadAheadAnswers&) = delete;

  // Sends `ahead` in one pipeline on `connection` (in a transaction, idle of
  // any other command, this holding nothing): the balances through the
  // prepared statement `balance_statement` (taking the loan and the
  // concept, trailing blanks removed here), the statements as they are,
  // a part of a few loans at a time, each ending with a sync, all under one
  // savepoint rolled back at the end, so that a failing statement leaves the
  // transaction as it was (what follows it is then not answered). What
  // cannot be sent is left out. Reads the first part's answers.
  void start(PGconn* connection, const char* balance_statement, const Connection::ReadAhead& ahead);

  // The result of the balance statement for these parameters (trailing
  // blanks already removed), or null. The snapshot fixes it, so it answers
  // every call that asks, until clear(). Reads the parts not yet read as
  // far as needed.
  const PGresult* balance(const std::string& loan, const std::string& concept_code);
  // The rows of the statement of exactly this text; none when it was not
  // sent or failed (run it on its own then, to have its failure as it
  // comes). Statements are answered in the order they were sent.
  std::optional<ResultHandle> take_statement(std::string_view sql);

  // Reads every part not yet read and takes the connection out of pipeline
  // mode, so that it can be used again. At once when nothing is pending.
  void settle();
  // settle(), then drops every answer.
  void clear();

 private:
  // What one answer in the pipeline is.
  enum class Sent { balance, statement, command, sync };

  // Reads the next part's answers; false when none is left to read.
  bool read_part();

  PGconn* connection_ = nullptr;        // while parts are unread
  std::vector<Sent> order_;             // everything sent, in order
  std::vector<std::size_t> part_ends_;  // where in order_ each part ends
  std::size_t read_ = 0;                // answers of order_ read
  std::size_t parts_read_ = 0;
  std::vector<std::pair<std::string, std::string>> keys_;  // of the balances sent
  std::vector<std::string> texts_;                         // of the statements sent
  std::size_t balances_read_ = 0, statements_read_ = 0;
  std::map<std::pair<std::string, std::string>, ResultHandle> balances_;
  std::deque<std::pair<std::string, std::optional<ResultHandle>>> statements_;  // none: it failed
};

}  // namespace zarvo::store::postgres
