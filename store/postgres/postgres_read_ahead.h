// Reading a claim's lookups and statements ahead in one pipeline (libpq's
// pipeline mode), inside the connection's read snapshot: one round trip
// for the lot instead of one each. The balances come in one statement
// over arrays of their keys and the claim's ledger rows in another
// (postgres_sql::claim_ledger_rows()), each the per-key statement run for
// every key in a lateral join, so that the server plans and runs two
// statements for each part of a claim, not two a loan. The answers are
// read a part at a time, as they are asked for: the server works on the
// claim's later parts while its first loans run.
#pragma once

#include <libpq-fe.h>

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "postgres/postgres_values.h"
#include "store/store.h"

namespace zarvo::store::postgres {

// What was sent and what came back, each statement's answer handed out
// once. While answers are unread the connection stays in pipeline mode:
// nothing else may be sent on it before settle().
class ReadAheadAnswers {
 public:
  ReadAheadAnswers() = default;
  ReadAheadAnswers(const ReadAheadAnswers&) = delete;
  ReadAheadAnswers& operator=(const ReadAheadAnswers&) = delete;

  // Sends `ahead` in one pipeline on `connection` (in a transaction, idle of
  // any other command, this holding nothing; the same connection every
  // time, whose set statements this prepares once): a part of a few loans
  // at a time, each the part's balances (trailing blanks removed here) in
  // one statement, its ledger statements (those with a ledger read beside
  // them) in one set read, the other statements as they are, and a sync;
  // all under one savepoint rolled back
  // at the end, so that a failing statement leaves the transaction as it
  // was (what follows it is then not answered, and is read when asked, on
  // its own). What cannot be sent is left out. Reads the first part's
  // answers.
  void start(PGconn* connection, const Connection::ReadAhead& ahead);

  // What the balance statement answers for these keys (trailing blanks
  // already removed): the first value of its first row, or no row. The
  // snapshot fixes it, so it answers every call that asks, until clear().
  // None when it was not read ahead. Reads the parts not yet read as far
  // as needed.
  struct Balance {
    bool found = false;  // the statement gave a row
    Value value;
  };
  std::optional<Balance> balance(const std::string& loan, const std::string& concept_code);
  // The rows of the statement of exactly this text (of the statements or
  // the ledger reads); null when it was not sent or failed (run it on its
  // own then, to have its failure as it comes). Each kind is answered in
  // the order it was sent.
  std::unique_ptr<Result> take_statement(std::string_view sql);

  // Reads every answer not yet read and takes the connection out of
  // pipeline mode, so that it can be used again. At once when nothing is
  // pending.
  void settle();
  // settle(), then drops every answer.
  void clear();

 private:
  // What one answer in the pipeline is.
  enum class Sent {
    command,
    prepare_balances,
    balances,
    prepare_ledgers,
    ledger_columns,
    ledgers,
    statement,
    sync
  };

  // Reads the next part's answers; false when none is left to read.
  bool read_part();
  // Takes in the answers of the balances and of the ledger reads.
  void take_balances(const PGresult* result);
  void take_ledgers(ResultHandle result);

  PGconn* connection_ = nullptr;        // while answers are unread
  std::vector<Sent> order_;             // everything sent, in order
  std::vector<std::size_t> part_ends_;  // where in order_ each part ends
  std::size_t read_ = 0;                // answers of order_ read
  std::size_t parts_read_ = 0;
  std::size_t statements_read_ = 0;
  // The keys_ and ledger_texts_ of each set read sent, in order, and how
  // many of those reads were answered.
  std::vector<std::pair<std::size_t, std::size_t>> balance_parts_, ledger_parts_;
  std::size_t balance_parts_taken_ = 0, ledger_parts_taken_ = 0;
  std::vector<std::pair<std::string, std::string>> keys_;  // of the balances sent
  std::vector<std::string> ledger_texts_;                  // of the ledger reads sent
  std::vector<std::string> texts_;                         // of the statements sent
  bool ledger_columns_are_texts_ = false;
  // The set statements, prepared in the pipeline that first runs them:
  // prepared statements outlive the savepoint they were made in, and one
  // that fails to prepare (a LIB lacking a column) fails inside it.
  bool balances_prepared_ = false, ledgers_prepared_ = false;
  std::map<std::pair<std::string, std::string>, Balance> balances_;
  // Each statement's answer (none: it failed), ledger reads and other
  // statements apart.
  std::deque<std::pair<std::string, std::unique_ptr<Result>>> ledgers_;
  std::deque<std::pair<std::string, std::unique_ptr<Result>>> statements_;
};

}  // namespace zarvo::store::postgres
