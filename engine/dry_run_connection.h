// A connection that reads through to a store and keeps every write to
// itself, so that a loan can be run to explain it without changing the
// store: the MSP rewrite, trace lines and registered settings are recorded
// here instead.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "store/forwarding_connection.h"

namespace zarvo::payroll {

class DryRunConnection final : public store::ForwardingConnection {
 public:
  explicit DryRunConnection(store::Connection& store) : ForwardingConnection(store) {}

  // The rewrites asked for: loan number and installment.
  std::vector<std::pair<std::string, double>> rewritten_loans;
  std::vector<std::string> trace_lines;
  std::vector<std::string> registered_settings;

  void create_schema() override {}
  void register_setting(std::string_view name, std::string_view value, std::string_view,
                        std::string_view) override {
    registered_settings.push_back(std::string(name) + " = " + std::string(value));
  }
  bool change_setting(std::string_view name, std::string_view value) override {
    registered_settings.push_back(std::string(name) + " = " + std::string(value));
    return store_.setting(name).has_value();
  }
  bool rewrite_loan(std::string_view loan, double cuota) override {
    rewritten_loans.emplace_back(std::string(loan), cuota);
    return true;
  }
  bool append_trace(std::string_view texto) override {
    trace_lines.emplace_back(texto);
    return true;
  }
  void set_trace_run(std::optional<std::int64_t>) override {}
  // Explaining a loan journals nothing.
  std::int64_t write_run(const store::Row&) override { return 0; }
  void insert(store::Table, const store::Row&) override {}
  void begin() override {}
  void commit() override {}
  std::unique_ptr<store::BulkLoad> bulk_load(store::Table, bool) override {
    throw store::StoreError("a dry run loads nothing");
  }
};

}  // namespace zarvo::payroll
