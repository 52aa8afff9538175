// A connection that reads through to a store and keeps every write to
// itself, so that a loan can be run to explain it without changing the
// store: the MSP rewrite, trace lines and registered settings are recorded
// here instead.
#pragma once

#include <string>
#include <vector>

#include "store/store.h"

namespace zarvo::payroll {

// Reads are forwarded and writes are either recorded in the public vectors or dropped, so a later
// read still sees the store as it was before the loan ran. The store is held by reference and must
// outlive this object.
class DryRunConnection final : public store::Connection {
 public:
  explicit DryRunConnection(store::Connection& store) : store_(store) {}

  // Whole rows in the order they were handed over; the explain command only asks whether there are
  // any.
  std::vector<store::Row> rewritten_loans;
  std::vector<std::string> trace_lines;
  // Registered and changed settings share this list, each as "name = value", in call order.
  std::vector<std::string> registered_settings;

  std::string_view backend() const override { return store_.backend(); }
  std::string display_name() const override { return store_.display_name(); }
  // Does nothing, because creating the schema would change the store.
  void create_schema() override {}
  bool has_schema() override { return store_.has_schema(); }
  std::vector<std::string> schema_problems() override { return store_.schema_problems(); }
  // The statement goes to the store as given and is not recorded, since its result has to come
  // from the real data.
  std::unique_ptr<store::Result> pass_through(std::string_view sql) override {
    return store_.pass_through(sql);
  }
  // Answers from the store alone: a setting registered during the dry run is recorded but not
  // found by a later read here.
  std::optional<std::string> setting(std::string_view name) override { return store_.setting(name); }
  void register_setting(std::string_view name, std::string_view value, std::string_view,
                        std::string_view) override {
    registered_settings.push_back(std::string(name) + " = " + std::string(value));
  }
  bool change_setting(std::string_view name, std::string_view value) override {
    registered_settings.push_back(std::string(name) + " = " + std::string(value));
    // The answer tells whether the store holds the setting, though the change is recorded either
    // way.
    return store_.setting(name).has_value();
  }
  std::optional<std::string> concept_setting(std::string_view concept_code,
                                             std::string_view name) override {
    return store_.concept_setting(concept_code, name);
  }
  std::optional<double> balance(std::string_view loan, std::string_view concept_code) override {
    return store_.balance(loan, concept_code);
  }
  bool rewrite_loan(const store::Row& row) override {
    rewritten_loans.push_back(row);
    // Reports success without looking for the row; the explain command has already found it in the
    // store before running the loan.
    return true;
  }
  bool append_trace(std::string_view texto) override {
    trace_lines.emplace_back(texto);
    return true;
  }
  // Trace lines stay in this object, so there is no run to tag them with and the store's own tag
  // is left untouched.
  void set_trace_run(std::optional<std::int64_t>) override {}
  // Explaining a loan journals nothing.
  std::int64_t write_run(const store::Row&) override { return 0; }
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
  // Dropped without a record, unlike a rewritten loan or a trace line.
  void insert(store::Table, const store::Row&) override {}
  // No write reaches the store, so there is no transaction to open or commit. The snapshot calls
  // below do go through, because they govern what the reads see.
  void begin() override {}
  void commit() override {}
  bool begin_snapshot() override { return store_.begin_snapshot(); }
  void end_snapshot() override { store_.end_snapshot(); }
  bool prefetch(const ReadAhead& ahead) override { return store_.prefetch(ahead); }

 private:
  store::Connection& store_;
};

}  // namespace zarvo::payroll
