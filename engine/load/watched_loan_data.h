// Loan data that passes everything through to its store and keeps the
// first StoreUnavailable that comes back. The data library turns store
// failures into a failed outcome's text, so without this the runner could
// not tell a store that is gone (every later loan would fail or wait the
// same way) from one loan's failure. One per worker thread, like the
// loan data it watches.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "store/loan_data.h"

namespace zarvo::payroll {

class WatchedLoanData final : public store::LoanData {
 public:
  explicit WatchedLoanData(store::LoanData& store) : store_(store) {}

  // The message of the first StoreUnavailable seen since the last call.
  std::optional<std::string> take_unavailable() { return std::exchange(unavailable_, std::nullopt); }

  // What the module read of the loan since the last call: the last balance
  // and how many pass-through statements (the ledger statement) it ran.
  struct LoanReads {
    std::optional<double> balance;
    std::size_t statements = 0;
  };
  LoanReads take_reads() { return std::exchange(reads_, LoanReads{}); }

  std::string display_name() const override { return store_.display_name(); }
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
  std::optional<std::string> concept_setting(std::string_view concept_code, std::string_view name) override {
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

  store::LoanData& store_;
  std::optional<std::string> unavailable_;
  LoanReads reads_;
};

}  // namespace zarvo::payroll
