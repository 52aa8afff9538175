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
#include "run/loan_outcome.h"
#include "load/watched_loan_data.h"
#include "records/records.h"
#include "store/loan_data.h"
#include "store/run_data.h"

namespace zarvo::payroll {

// Ledger rows that do not fit the LIB record, by employee and loan: such
// loans are not run. Found once per run by check_ledger().
using LedgerProblems = std::map<std::pair<std::string, std::string>, datalib::FieldProblem>;
LedgerProblems check_ledger(store::RunData& store);
// The same check split over `stores` (as many connections to one store),
// one piece each, at once.
LedgerProblems check_ledger(const std::vector<store::RunData*>& stores);

// Keys that equal another key once trailing blanks are removed: every
// lookup takes the two for one. Found once per run by find_twin_keys(),
// in one pass over each of the store's trimmed-key indexes of MSP and SALDO.
struct TwinKeys {
  // MSP.N_PRESTAMO as stored ('L1 ' beside 'L1'), with the first other key
  // it equals in byte order: the loan's balance, ledger rows and record
  // would be read as its twin's, so neither loan is run.
  std::map<std::string, std::string> loans;
  // (loan, concept), clipped, that more than one SALDO row answers to: a
  // loan whose installment balance is one of them is not run.
  std::set<std::pair<std::string, std::string>> balances;
};
TwinKeys find_twin_keys(store::RunData& store);
// The two halves of find_twin_keys(), for a caller that reads them on two
// connections at once.
std::map<std::string, std::string> find_twin_loans(store::RunData& store);
std::set<std::pair<std::string, std::string>> find_twin_balances(store::RunData& store);

// The period and payroll type of the run, loaded and checked once.
struct RunContext {
  CPR cpr;
  TNM tnm;
  const LedgerProblems* ledger = nullptr;
  const TwinKeys* twins = nullptr;
  const std::atomic<bool>* ended = nullptr;  // set once the user ended the run
};

// A loan as a run loads it, every value checked: its record and its type's.
struct LoadedLoan {
  MSP msp;
  const CMP* cmp = nullptr;  // owned by the LoanLoader that loaded it
  std::string tipo;          // MSP.TIPO as stored
  std::string n_prestamo;    // MSP.N_PRESTAMO as stored
};

// Why a loan is not run: the value that does not fit, and the run's
// message for it ("field F value V: reason", after what the value
// belongs to when it is not the loan's own).
struct LoadProblem {
  datalib::FieldProblem problem;
  std::string message;
};

// Loads loans the way every run does, from one store: the MSP row, whether
// its key has a twin, its loan type (looked up once per code) and the
// ledger check's verdict on the loan's LIB rows. `ledger` and `twins` may
// be null (not checked) and must outlive the loader. Reads only. One per
// thread, like its connection.
class LoanLoader {
 public:
  LoanLoader(store::RunData& store, const LedgerProblems* ledger, const TwinKeys* twins = nullptr);

  // Fills `out` with the loan of `msp_row` (an MSP row as stored) and gives
  // nothing, or gives the first reason the loan is not run (`out` then
  // keeps n_prestamo and, once the loan's record loaded, msp). Throws
  // store::StoreError when a lookup fails.
  std::optional<LoadProblem> load(const store::Row& msp_row, LoadedLoan& out);

 private:
  // The loan type's record, or why it cannot be used; cached per code.
  const CMP* loan_type(const std::string& tipo, std::optional<LoadProblem>& problem);

  store::RunData& store_;
  const LedgerProblems* ledger_;
  const TwinKeys* twins_;
  std::map<std::string, std::optional<CMP>> types_;
  std::map<std::string, LoadProblem> type_problems_;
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
