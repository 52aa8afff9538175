// A worker's connection during a run: reads go through to the worker's own
// store connection (inside its read snapshot), and every write a loan makes
// - the MSP rewrite, trace lines, registered settings - is kept here in the
// order it was made, to be taken with the loan's outcome and written by the
// run's one writer connection. One per worker thread, like the connection
// it reads through.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "store/store.h"

namespace zarvo::payroll {

// One write a loan made, as the store interface takes it.
struct RewriteLoan {
  store::Row row;  // the MSP row; only its CUOTA is written
};
struct AppendTrace {
  std::string texto;
};
struct RegisterSetting {
  std::string name, value, description, type;
};
using PendingWrite = std::variant<RewriteLoan, AppendTrace, RegisterSetting>;

// Makes `writes` on `writer`, in order, inside the caller's transaction.
// Throws store::StoreError when one fails, or when a loan's MSP row is no
// longer there to take its installment (another program removed it during
// the run): that write would otherwise be lost without a word.
void apply_writes(store::Connection& writer, const std::vector<PendingWrite>& writes);

class DeferredWrites final : public store::Connection {
 public:
  // `cache_settings`: `store` holds a read snapshot, so a setting read once
  // gives the same value for the rest of the run and is read only once.
  DeferredWrites(store::Connection& store, bool cache_settings)
      : store_(store), cache_settings_(cache_settings) {}

  // The writes made since the last call, in the order they were made.
  std::vector<PendingWrite> take_writes() { return std::exchange(writes_, {}); }

  std::string_view backend() const override { return store_.backend(); }
  std::string display_name() const override { return store_.display_name(); }
  void create_schema() override { store_.create_schema(); }
  bool has_schema() override { return store_.has_schema(); }
  std::vector<std::string> schema_problems() override { return store_.schema_problems(); }
  std::unique_ptr<store::Result> pass_through(std::string_view sql) override {
    return store_.pass_through(sql);
  }
  std::optional<std::string> setting(std::string_view name) override;
  void register_setting(std::string_view name, std::string_view value, std::string_view description,
                        std::string_view type) override;
  // Not a write a loan makes; goes through as it is.
  bool change_setting(std::string_view name, std::string_view value) override {
    return store_.change_setting(name, value);
  }
  std::optional<std::string> concept_setting(std::string_view concept_code,
                                             std::string_view name) override;
  std::optional<double> balance(std::string_view loan, std::string_view concept_code) override {
    return store_.balance(loan, concept_code);
  }
  // The loan was just read from the store, so its row is there: true.
  bool rewrite_loan(const store::Row& row) override {
    writes_.push_back(RewriteLoan{row});
    return true;
  }
  bool append_trace(std::string_view texto) override {
    writes_.push_back(AppendTrace{std::string(texto)});
    return true;
  }
  // The writer's connection tags the trace lines it appends with the run.
  void set_trace_run(std::optional<std::int64_t> run_id) override { store_.set_trace_run(run_id); }
  std::int64_t write_run(const store::Row& row) override { return store_.write_run(row); }
  std::optional<store::Row> find(store::Table table, std::string_view key) override {
    return store_.find(table, key);
  }
  std::vector<store::Row> rows_after(store::Table table, std::optional<std::string_view> after,
                                     std::size_t limit) override {
    return store_.rows_after(table, after, limit);
  }
  void scan(store::Table table, const std::function<void(const store::Row&)>& each) override {
    store_.scan(table, each);
  }
  void scan_unpageable_keys(
      store::Table table,
      const std::function<void(const std::string&, const std::string&)>& each) override {
    store_.scan_unpageable_keys(table, each);
  }
  std::size_t count(store::Table table) override { return store_.count(table); }
  void scan_ledger_suspects(std::size_t max_reference_bytes, double real_limit,
                            const std::function<void(const store::Row&)>& each) override {
    store_.scan_ledger_suspects(max_reference_bytes, real_limit, each);
  }
  void scan_ledger_suspects_part(std::size_t part, std::size_t parts, std::size_t max_reference_bytes,
                                 double real_limit,
                                 const std::function<void(const store::Row&)>& each) override {
    store_.scan_ledger_suspects_part(part, parts, max_reference_bytes, real_limit, each);
  }
  void insert(store::Table table, const store::Row& row) override { store_.insert(table, row); }
  void begin() override { store_.begin(); }
  void commit() override { store_.commit(); }
  bool begin_snapshot() override { return store_.begin_snapshot(); }
  void end_snapshot() override { store_.end_snapshot(); }
  bool prefetch(const ReadAhead& ahead) override { return store_.prefetch(ahead); }

 private:
  store::Connection& store_;
  const bool cache_settings_;
  std::vector<PendingWrite> writes_;
  // Settings this worker registered and its snapshot does not hold: what a
  // later read here answers, as the store would once the write is made.
  std::map<std::string, std::string, std::less<>> registered_;
  std::map<std::string, std::optional<std::string>, std::less<>> settings_;  // when cached
  std::map<std::pair<std::string, std::string>, std::optional<std::string>> concept_settings_;
};

}  // namespace zarvo::payroll
