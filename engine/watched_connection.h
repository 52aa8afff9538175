// A connection that passes everything through to its store and keeps the
// first StoreUnavailable that comes back. The data library turns store
// failures into a failed outcome's text, so without this the runner could
// not tell a store that is gone (every later loan would fail or wait the
// same way) from one loan's failure. One per worker thread, like the
// connection it watches.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "store/store.h"

namespace zarvo::payroll {

class WatchedConnection final : public store::Connection {
 public:
  explicit WatchedConnection(store::Connection& store) : store_(store) {}

  // The message of the first StoreUnavailable seen since the last call.
  std::optional<std::string> take_unavailable() { return std::exchange(unavailable_, std::nullopt); }

  // What the module read of the loan since the last call: the last balance
  // and how many pass-through statements (the ledger statement) it ran.
  struct LoanReads {
    std::optional<double> balance;
    std::size_t statements = 0;
  };
  LoanReads take_reads() { return std::exchange(reads_, LoanReads{}); }

  std::string_view backend() const override { return store_.backend(); }
  std::string display_name() const override { return store_.display_name(); }
  void create_schema() override { watch([&] { store_.create_schema(); }); }
  bool has_schema() override { return watch([&] { return store_.has_schema(); }); }
  std::vector<std::string> schema_problems() override {
    return watch([&] { return store_.schema_problems(); });
  }
  std::unique_ptr<store::Result> pass_through(std::string_view sql) override {
    ++reads_.statements;
    return watch([&] { return store_.pass_through(sql); });
  }
  std::optional<std::string> setting(std::string_view name) override {
    return watch([&] { return store_.setting(name); });
  }
  void register_setting(std::string_view name, std::string_view value, std::string_view description,
                        std::string_view type) override {
    watch([&] { store_.register_setting(name, value, description, type); });
  }
  bool change_setting(std::string_view name, std::string_view value) override {
    return watch([&] { return store_.change_setting(name, value); });
  }
  std::optional<std::string> concept_setting(std::string_view concept_code,
                                             std::string_view name) override {
    return watch([&] { return store_.concept_setting(concept_code, name); });
  }
  std::optional<double> balance(std::string_view loan, std::string_view concept_code) override {
    auto balance = watch([&] { return store_.balance(loan, concept_code); });
    reads_.balance = balance.value_or(0.0);  // a missing balance is 0 to the module
    return balance;
  }
  bool rewrite_loan(std::string_view loan, double cuota) override {
    return watch([&] { return store_.rewrite_loan(loan, cuota); });
  }
  bool append_trace(std::string_view texto) override {
    return watch([&] { return store_.append_trace(texto); });
  }
  void set_trace_run(std::optional<std::int64_t> run_id) override { store_.set_trace_run(run_id); }
  std::int64_t write_run(const store::Row& row) override {
    return watch([&] { return store_.write_run(row); });
  }
  std::optional<store::Row> find(store::Table table, std::string_view key) override {
    return watch([&] { return store_.find(table, key); });
  }
  std::vector<store::Row> rows_after(store::Table table, std::optional<std::string_view> after,
                                     std::size_t limit) override {
    return watch([&] { return store_.rows_after(table, after, limit); });
  }
  void scan(store::Table table, const std::function<void(const store::Row&)>& each) override {
    watch([&] { store_.scan(table, each); });
  }
  void scan_unpageable_keys(
      store::Table table,
      const std::function<void(const std::string&, const std::string&)>& each) override {
    watch([&] { store_.scan_unpageable_keys(table, each); });
  }
  std::size_t count(store::Table table) override {
    return watch([&] { return store_.count(table); });
  }
  void scan_ledger_suspects(std::size_t max_reference_bytes, double real_limit,
                            const std::function<void(const store::Row&)>& each) override {
    watch([&] { store_.scan_ledger_suspects(max_reference_bytes, real_limit, each); });
  }
  void scan_ledger_suspects_part(std::size_t part, std::size_t parts, std::size_t max_reference_bytes,
                                 double real_limit,
                                 const std::function<void(const store::Row&)>& each) override {
    watch([&] {
      store_.scan_ledger_suspects_part(part, parts, max_reference_bytes, real_limit, each);
    });
  }
  void insert(store::Table table, const store::Row& row) override {
    watch([&] { store_.insert(table, row); });
  }
  void begin() override { watch([&] { store_.begin(); }); }
  void commit() override { watch([&] { store_.commit(); }); }
  bool begin_snapshot() override { return watch([&] { return store_.begin_snapshot(); }); }
  void end_snapshot() override { watch([&] { store_.end_snapshot(); }); }
  // Never throws, so there is nothing to watch.
  bool prefetch(const ReadAhead& ahead) override { return store_.prefetch(ahead); }
  std::unique_ptr<store::BulkLoad> bulk_load(store::Table table, bool replace) override {
    return watch([&] { return store_.bulk_load(table, replace); });
  }

 private:
  template <typename Call>
  auto watch(Call call) -> decltype(call()) {
    try {
      return call();
    } catch (const store::StoreUnavailable& e) {
      if (!unavailable_) unavailable_ = e.what();
      throw;
    }
  }

  store::Connection& store_;
  std::optional<std::string> unavailable_;
  LoanReads reads_;
};

}  // namespace zarvo::payroll
