// A worker's loan data during a run: reads go through to the worker's own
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
#include <vector>

#include "store/forwarding_loan_data.h"
#include "store/run_writes.h"

namespace zarvo::payroll {

// One write a loan made, as the store makes a batch of them.
using store::AppendTrace;
using store::RegisterSetting;
using store::RewriteLoan;
using PendingWrite = store::RunWrite;

class DeferredWrites final : public store::ForwardingLoanData {
 public:
  // `cache_settings`: `store` holds a read snapshot, so a setting read once
  // gives the same value for the rest of the run and is read only once.
  DeferredWrites(store::LoanData& store, bool cache_settings)
      : ForwardingLoanData(store), cache_settings_(cache_settings) {}

  // The writes made since the last call, in the order they were made.
  std::vector<PendingWrite> take_writes() { return std::exchange(writes_, {}); }

  std::optional<std::string> setting(std::string_view name) override;
  void register_setting(std::string_view name, std::string_view value, std::string_view description,
                        std::string_view type) override;
  std::optional<std::string> concept_setting(std::string_view concept_code, std::string_view name) override;
  // With a snapshot held, a loan's balance read again (the installment, the
  // interest and the percentage each ask it) is answered from the last one
  // read: the snapshot fixes it and a run never writes SALDO. Only the last
  // is kept, so memory does not grow with the loans.
  std::optional<double> balance(std::string_view loan, std::string_view concept_code) override;
  // The loan was just read from the store, so its row is there: true.
  bool rewrite_loan(std::string_view loan, double cuota) override {
    writes_.push_back(RewriteLoan{std::string(loan), cuota});
    return true;
  }
  bool append_trace(std::string_view texto) override {
    writes_.push_back(AppendTrace{std::string(texto)});
    return true;
  }

 private:
  const bool cache_settings_;
  std::vector<PendingWrite> writes_;
  // Settings this worker registered and its snapshot does not hold: what a
  // later read here answers, as the store would once the write is made.
  std::map<std::string, std::string, std::less<>> registered_;
  std::map<std::string, std::optional<std::string>, std::less<>> settings_;  // when cached
  std::map<std::pair<std::string, std::string>, std::optional<std::string>> concept_settings_;
  struct LastBalance {
    std::string loan, concept_code;  // trailing blanks removed
    std::optional<double> value;
  };
  std::optional<LastBalance> last_balance_;  // when cached
};

}  // namespace zarvo::payroll
