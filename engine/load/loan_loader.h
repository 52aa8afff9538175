// Loads loans the way every run does, every stored value checked: the
// loan's record, its type's, and what the run checks once for all loans
// (ledger rows that do not fit the LIB record, keys equal but for trailing
// blanks).
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "datalib/record_codec.h"
#include "records/records.h"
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

// "field F value V: reason" of a problem.
std::string describe_problem(const datalib::FieldProblem& problem);

}  // namespace zarvo::payroll
