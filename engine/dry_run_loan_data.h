// Loan data that reads through to a store and keeps every write to itself,
// so that a loan can be run to explain it without changing the store: the
// MSP rewrite, trace lines and registered settings are recorded here
// instead.
#pragma once

#include <string>
#include <vector>

#include "store/forwarding_loan_data.h"

namespace zarvo::payroll {

class DryRunLoanData final : public store::ForwardingLoanData {
 public:
  explicit DryRunLoanData(store::LoanData& store) : ForwardingLoanData(store) {}

  std::vector<store::Row> rewritten_loans;
  std::vector<std::string> trace_lines;
  std::vector<std::string> registered_settings;

  void register_setting(std::string_view name, std::string_view value, std::string_view,
                        std::string_view) override {
    registered_settings.push_back(std::string(name) + " = " + std::string(value));
  }
  bool rewrite_loan(const store::Row& row) override {
    rewritten_loans.push_back(row);
    return true;
  }
  bool append_trace(std::string_view texto) override {
    trace_lines.emplace_back(texto);
    return true;
  }
};

}  // namespace zarvo::payroll
