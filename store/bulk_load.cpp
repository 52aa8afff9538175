// The default bulk load: the connection's own begin(), insert() and
// commit(), so that it works on every backend; the insert statement is
// compiled once and kept, which inside one transaction is fast enough
// for SQLite.
#include <string>

#include "store/store.h"

namespace zarvo::store {
namespace {

class TransactionLoad final : public BulkLoad {
 public:
  TransactionLoad(Connection& connection, Table table, bool replace)
      : connection_(connection), table_(table) {
    connection_.begin();
    open_ = true;
    if (replace) {
      auto emptied =
          connection_.pass_through("DELETE FROM " + std::string(schema_of(table).name));
      if (!emptied->error_text().empty()) {
        roll_back();
        throw StoreError(connection_.display_name() + ": emptying " +
                         std::string(schema_of(table).name) + ": " + emptied->error_text() +
                         ": " + emptied->driver_error());
      }
    }
  }
  ~TransactionLoad() override {
    if (open_) roll_back();
  }
  TransactionLoad(const TransactionLoad&) = delete;
  TransactionLoad& operator=(const TransactionLoad&) = delete;

  void add(const Row& row) override { connection_.insert(table_, row); }

  void commit() override {
    try {
      connection_.commit();
      open_ = false;
    } catch (...) {
      roll_back();
      throw;
    }
  }

 private:
  // A failed COMMIT may leave the transaction open; ROLLBACK then ends it,
  // and where there is none it fails harmlessly.
  void roll_back() {
    open_ = false;
    connection_.pass_through("ROLLBACK");
  }

  Connection& connection_;
  Table table_;
  bool open_ = false;
};

}  // namespace

std::unique_ptr<BulkLoad> Connection::bulk_load(Table table, bool replace) {
  return std::make_unique<TransactionLoad>(*this, table, replace);
}

}  // namespace zarvo::store
