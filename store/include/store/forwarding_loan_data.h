// Loan data that hands every call to another's: the base of the wrappers
// that change a few calls of the loan role (keeping a loan's writes for
// later, keeping a dry run's writes to itself) and pass the rest through
// unchanged. Used by the thread that uses the wrapped loan data; owns
// nothing.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "store/loan_data.h"

namespace zarvo::store {

class ForwardingLoanData : public LoanData {
 public:
  explicit ForwardingLoanData(LoanData& store) : store_(store) {}

  std::string display_name() const override { return store_.display_name(); }
  std::unique_ptr<Result> pass_through(std::string_view sql) override { return store_.pass_through(sql); }
  std::optional<std::string> setting(std::string_view name) override { return store_.setting(name); }
  void register_setting(std::string_view name, std::string_view value, std::string_view description,
                        std::string_view type) override {
    store_.register_setting(name, value, description, type);
  }
  std::optional<std::string> concept_setting(std::string_view concept_code, std::string_view name) override {
    return store_.concept_setting(concept_code, name);
  }
  std::optional<double> balance(std::string_view loan, std::string_view concept_code) override {
    return store_.balance(loan, concept_code);
  }
  bool rewrite_loan(std::string_view loan, double cuota) override { return store_.rewrite_loan(loan, cuota); }
  bool append_trace(std::string_view texto) override { return store_.append_trace(texto); }

 protected:
  LoanData& store_;
};

}  // namespace zarvo::store
