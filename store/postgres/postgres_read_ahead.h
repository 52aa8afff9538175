// Reading a batch of lookups and pass-through statements ahead in one
// pipeline (libpq's pipeline mode), inside the connection's read snapshot:
// one round trip for the lot instead of one each.
#pragma once

#include <libpq-fe.h>

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "postgres/postgres_values.h"
#include "store/store.h"

namespace zarvo::store::postgres {

// What came back, each answer handed out once.
class ReadAheadAnswers {
 public:
  // The result of the balance statement for these parameters (trailing
  // blanks already removed), or null. The snapshot fixes it, so it answers
  // every call that asks, until clear().
  const PGresult* balance(const std::string& loan, const std::string& concept_code) const;
  // The rows of the statement of exactly this text, run under a savepoint of
  // its own; none when it was not sent or failed (run it on its own then, to
  // have its failure as it comes). Statements are answered in the order
  // they were sent.
  std::optional<ResultHandle> take_statement(std::string_view sql);
  void clear();

 private:
  friend ReadAheadAnswers read_ahead(PGconn*, const char*, const Connection::ReadAhead&);
  std::map<std::pair<std::string, std::string>, ResultHandle> balances_;
  std::deque<std::pair<std::string, std::optional<ResultHandle>>> statements_;  // none: it failed
};

// Sends `ahead` in one pipeline on `connection` (in a transaction, idle of
// any other command) and collects every result: the balances through the
// prepared statement `balance_statement` (taking the loan and the concept,
// trailing blanks removed here), each statement between a savepoint and its
// rollback, so that a failing one leaves the transaction as it was. What
// cannot be sent or read is left out; the connection is back out of
// pipeline mode on return.
ReadAheadAnswers read_ahead(PGconn* connection, const char* balance_statement,
                            const Connection::ReadAhead& ahead);

}  // namespace zarvo::store::postgres
