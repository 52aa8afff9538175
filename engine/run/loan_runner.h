// Runs loans on the calling thread: loads the loan, its type, the period
// and the payroll type into the thread's record buffers, checking every
// stored value, calls ZARVO and takes the loan's entries out of GLO:TAB_N.
// One LoanRunner per thread, on that thread's own connection.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "load/loan_loader.h"
#include "load/watched_loan_data.h"
#include "records/records.h"
#include "run/loan_outcome.h"
#include "store/loan_data.h"
#include "store/run_data.h"

namespace zarvo::payroll {

// The period and payroll type of the run, loaded and checked once.
struct RunContext {
  CPR cpr;
  TNM tnm;
  const LedgerProblems* ledger = nullptr;
  const TwinKeys* twins = nullptr;
  const std::atomic<bool>* ended = nullptr;  // set once the user ended the run
};

class LoanRunner {
 public:
  // Binds the calling thread to `loan_data` until destroyed; loans load
  // from `run_data`. Both reach the same store (`loan_data` may wrap it),
  // so that what read_ahead() reads answers the module's reads.
  LoanRunner(store::LoanData& loan_data, store::RunData& run_data, const RunContext& context);
  ~LoanRunner();
  LoanRunner(const LoanRunner&) = delete;
  LoanRunner& operator=(const LoanRunner&) = delete;

  // Runs the loan of `msp_row` (an MSP row as stored). Throws
  // store::StoreUnavailable, naming the loan, when the store failed as a
  // whole while the loan ran: the loan did not finish, nor will any other.
  LoanOutcome run(const store::Row& msp_row);

  // Has the store read ahead, for the loans of `msp_rows` that will run
  // next in this order, what the module will ask of it that the read
  // snapshot fixes: each loan's installment balance and ledger statement.
  // Only saves round trips: whatever is asked otherwise is read when asked.
  // False once the store is known never to read ahead; with no rows, it
  // only asks that.
  bool read_ahead(const std::vector<const store::Row*>& msp_rows);

 private:
  WatchedLoanData loan_data_;
  store::RunData& run_data_;
  const RunContext& context_;
  LoanLoader loader_;
  bool reads_ahead_ = true;  // until the store says it never does
};

// Why a loan that ran posted no entry, from what it read: the installment
// step always reads the balance and, unless its concept is blank, runs the
// ledger statement; no statement means the installment was not due, and
// with one the balance was 0 or less or the pending ledger amounts (or an
// installment of 0) took the installment down to 0.
std::string nothing_to_deduct_reason(const CMP& cmp, std::optional<double> balance,
                                     std::size_t ledger_statements);

}  // namespace zarvo::payroll
