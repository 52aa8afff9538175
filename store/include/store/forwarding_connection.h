// A connection that hands every call to another one: the base of the
// connections that change a few calls of a store they wrap (keeping a
// loan's writes for later, keeping a dry run's writes to itself) and pass
// the rest through unchanged. Used by the thread that uses the wrapped
// connection; owns nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/store.h"

namespace zarvo::store {

// Each override calls the function of the same name on the wrapped store directly, not another
// override here. A derived class that changes one call therefore changes that call alone: related
// ones keep going to the store until they are overridden as well.
class ForwardingConnection : public Connection {
 public:
  // Only a reference is kept, so the wrapped store must outlive this object.
  explicit ForwardingConnection(Connection& store) : store_(store) {}

  std::string_view backend() const override { return store_.backend(); }
  std::string display_name() const override { return store_.display_name(); }
  void create_schema() override { store_.create_schema(); }
  bool has_schema() override { return store_.has_schema(); }
  std::vector<std::string> schema_problems() override { return store_.schema_problems(); }
  // The statement reaches the store as it is; writes made by it do not pass through a derived
  // class's insert() or rewrite_loan().
  std::unique_ptr<Result> pass_through(std::string_view sql) override { return store_.pass_through(sql); }
  std::optional<std::string> setting(std::string_view name) override { return store_.setting(name); }
  void register_setting(std::string_view name, std::string_view value, std::string_view description,
                        std::string_view type) override {
    store_.register_setting(name, value, description, type);
  }
  bool change_setting(std::string_view name, std::string_view value) override {
    return store_.change_setting(name, value);
  }
  std::optional<std::string> concept_setting(std::string_view concept_code, std::string_view name) override {
    return store_.concept_setting(concept_code, name);
  }
  std::optional<double> balance(std::string_view loan, std::string_view concept_code) override {
    return store_.balance(loan, concept_code);
  }
  // A derived class that holds this write back has to mind the reads too: find() and rows_after()
  // still answer from the store, which does not have the new value yet.
  bool rewrite_loan(std::string_view loan, double cuota) override { return store_.rewrite_loan(loan, cuota); }
  bool append_trace(std::string_view texto) override { return store_.append_trace(texto); }
  void set_trace_run(std::optional<std::int64_t> run_id) override { store_.set_trace_run(run_id); }
  // The store's answer is handed back unchanged, including the 0 that means no row was written.
  std::int64_t write_run(const Row& row) override { return store_.write_run(row); }
  std::optional<Row> find(Table table, std::string_view key) override { return store_.find(table, key); }
  std::vector<Row> rows_after(Table table, std::optional<std::string_view> after, std::size_t limit) override {
    return store_.rows_after(table, after, limit);
  }
  // The store calls `each` itself, row by row; a derived class that wants to alter or drop rows
  // has to pass a callback of its own around it.
  void scan(Table table, const std::function<void(const Row&)>& each) override { store_.scan(table, each); }
  void scan_unpageable_keys(Table table,
                            const std::function<void(const std::string&, const std::string&)>& each) override {
    store_.scan_unpageable_keys(table, each);
  }
  void scan_ledger_suspects(std::size_t max_reference_bytes, double real_limit,
                            const std::function<void(const Row&)>& each) override {
    store_.scan_ledger_suspects(max_reference_bytes, real_limit, each);
  }
  void scan_ledger_suspects_part(std::size_t part, std::size_t parts, std::size_t max_reference_bytes,
                                 double real_limit, const std::function<void(const Row&)>& each) override {
    store_.scan_ledger_suspects_part(part, parts, max_reference_bytes, real_limit, each);
  }
  std::size_t count(Table table) override { return store_.count(table); }
  void insert(Table table, const Row& row) override { store_.insert(table, row); }
  void begin() override { store_.begin(); }
  // The transaction is the wrapped connection's own, so a derived class that keeps writes for
  // later must send them before this call if they are to belong to it.
  void commit() override { store_.commit(); }
  bool begin_snapshot() override { return store_.begin_snapshot(); }
  void end_snapshot() override { store_.end_snapshot(); }
  bool prefetch(const ReadAhead& ahead) override { return store_.prefetch(ahead); }
  // The load returned is made by the wrapped store and works on that store: its rows bypass the
  // insert(), begin() and commit() of this object.
  std::unique_ptr<BulkLoad> bulk_load(Table table, bool replace) override {
    return store_.bulk_load(table, replace);
  }

 protected:
  // Derived classes use this to get past their own overrides: store_.insert() writes to the store,
  // while a plain insert() would come back to the override.
  Connection& store_;
};

}  // namespace zarvo::store
