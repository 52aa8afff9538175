// Loan data that reads through to a store and keeps every write to itself,
// so that a loan can be run to explain it without changing the store: the
// MSP rewrite and trace lines are recorded here instead, and a setting the
// run registers is not written.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "store/forwarding_loan_data.h"

namespace zarvo::payroll {

class DryRunLoanData final : public store::ForwardingLoanData {
 public:
  explicit DryRunLoanData(store::LoanData& store) : ForwardingLoanData(store) {}

  // The rewrites asked for: loan number and installment.
  std::vector<std::pair<std::string, double>> rewritten_loans;
  std::vector<std::string> trace_lines;

  void register_setting(std::string_view, std::string_view, std::string_view, std::string_view) override {}
  bool rewrite_loan(std::string_view loan, double cuota) override {
    rewritten_loans.emplace_back(std::string(loan), cuota);
    return true;
  }
  bool append_trace(std::string_view texto) override {
    trace_lines.emplace_back(texto);
    return true;
  }
};

}  // namespace zarvo::payroll
