// A worker's claim read in a few statements inside its read snapshot:
// the claimed loans' balances in one range read of SALDO's trimmed-key
// index and all their ledger rows in one range read of MSP joined to LIB,
// instead of a statement per loan for each. The loans' later balance
// lookups and ledger statements are answered from those rows, which are
// the very rows, in the very order, the statements would give.
#pragma once

#include <sqlite3.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sqlite/sqlite_statement.h"
#include "store/store.h"

namespace zarvo::store::sqlite {

class ClaimReads {
 public:
  // What a balance lookup answers: the stored SALDO (none when no row
  // holds the keys) and whether it is a BLOB.
  struct Balance {
    std::optional<Value> value;
    bool blob = false;
  };

  // Drops what was read before, then reads `ahead` on `db`, which holds a
  // read snapshot. Never throws: a read that fails leaves its answers out,
  // and what it would have answered is read when asked. The ledger rows
  // are read only where `ledgers_in_index_order` (ledgers_read_alike()).
  void read(sqlite3* db, const Connection::ReadAhead& ahead, bool ledgers_in_index_order);

  // The answer for a balance lookup of these keys (trailing blanks
  // removed), or null when it was not read. It answers every such lookup
  // until the next read() or clear(): the snapshot fixes it.
  const Balance* balance(std::string_view loan, std::string_view concept_code) const;
  // The rows of the statement of exactly this text, handed out once; null
  // when they were not read.
  std::unique_ptr<Result> take_statement(std::string_view sql);

  void clear();

 private:
  void read_balances(sqlite3* db, const Connection::ReadAhead& ahead);
  void read_ledgers(sqlite3* db, const Connection::ReadAhead& ahead);

  std::map<std::pair<std::string, std::string>, Balance> balances_;
  std::shared_ptr<const std::vector<std::string>> names_;  // of LIB's columns, for every statement
  std::unordered_map<std::string, std::vector<Row>> statements_;
  // The two reads, compiled on first use and kept, as the connection's
  // own statements are: the handle outlives this.
  Statement balance_read_;
  Statement ledger_read_;
};

// Whether a ledger statement (`statement`, one of the loans' own) and the
// claim's joined read of LIB both walk LIB's index on employee, loan and
// date, as the schema makes it, with no sort: then both give one loan's
// rows in the index's order, FECHA and then rowid, ties included. Asked
// once per connection: the plan does not depend on the literals. False
// when it cannot be told.
bool ledgers_read_alike(sqlite3* db, std::string_view statement);

}  // namespace zarvo::store::sqlite
