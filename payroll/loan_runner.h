// Runs loans on the calling thread: loads the loan, its type, the period
// and the payroll type into the thread's record buffers, checking every
// stored value, calls ZARVO and takes the loan's entries out of GLO:TAB_N.
// One LoanRunner per thread, on that thread's own connection.
#pragma once

#include <atomic>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "datalib/record_codec.h"
#include "payroll/loan_outcome.h"
#include "payroll/watched_connection.h"
#include "records/records.h"
#include "store/store.h"

namespace zarvo::payroll {

// Ledger rows that do not fit the LIB record, by employee and loan: such
// loans are not run. Found once per run by check_ledger().
using LedgerProblems = std::map<std::pair<std::string, std::string>, datalib::FieldProblem>;
LedgerProblems check_ledger(store::Connection& connection);
// The same check split over `connections`, one piece each, at once.
LedgerProblems check_ledger(const std::vector<store::Connection*>& connections);

// The period and payroll type of the run, loaded and checked once.
struct RunContext {
  CPR cpr;
  TNM tnm;
  const LedgerProblems* ledger = nullptr;
  const std::atomic<bool>* ended = nullptr;  // set once the user ended the run
};

class LoanRunner {
 public:
  // Binds the calling thread to `connection` until destroyed.
  LoanRunner(store::Connection& connection, const RunContext& context);
  ~LoanRunner();
  LoanRunner(const LoanRunner&) = delete;
  LoanRunner& operator=(const LoanRunner&) = delete;

  // Runs the loan of `msp_row` (an MSP row as stored). Throws
  // store::StoreUnavailable, naming the loan, when the store failed as a
  // whole while the loan ran: the loan did not finish, nor will any other.
  LoanOutcome run(const store::Row& msp_row);

 private:
  // The loan type's record, or why it cannot be used; cached per code.
  const CMP* loan_type(const std::string& tipo, std::string& problem, datalib::FieldProblem& field);

  WatchedConnection connection_;
  const RunContext& context_;
  std::map<std::string, std::optional<CMP>> types_;
  std::map<std::string, datalib::FieldProblem> type_problems_;
};

// "field F value V: reason" of a problem.
std::string describe_problem(const datalib::FieldProblem& problem);

// Why a loan that ran posted no entry, from what it read: the installment
// step always reads the balance and, unless its concept is blank, runs the
// ledger statement; no statement means the installment was not due, and
// with one the balance was 0 or less or the pending ledger amounts (or an
// installment of 0) took the installment down to 0.
std::string nothing_to_deduct_reason(const CMP& cmp, std::optional<double> balance,
                                     std::size_t ledger_statements);

}  // namespace zarvo::payroll
