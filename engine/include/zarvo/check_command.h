// zarvo check: everything a run of a period would load, checked, with
// nothing run and nothing written. It finds what a run reports as a loan
// "not run" (a stored value of the loan, its loan type or its ledger rows
// that does not fit its field, a number the paging passes over) through
// the run's own loading code, and besides the balance of the loan's
// installment concept that the run would refuse where the run reads it
// (the run reports that loan as failed; one whose installment is not due
// and that charges no interest or percentage reads none, and the loan is
// run as explain runs it to tell). What a run only meets while computing
// (an amount or derived installment beyond the limits, a failed ledger
// statement) is not found.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "zarvo/api.h"

namespace zarvo::payroll {

struct CheckOptions {
  std::string db;
  std::string period;                             // CPR.CODIGO
  std::string payroll_type;                       // TNM.CODIGO
  std::vector<std::string> loans;                 // only these N_PRESTAMO; every loan when empty
  const std::atomic<int>* interrupted = nullptr;  // a signal's number once one came
};

// One problem: the loan, the field that does not fit and the message the
// run gives for it ("field F value V: reason", values as stored).
struct CheckProblem {
  std::string n_prestamo;  // as stored
  std::string field;       // "MSP.EMPLEADO", "CMP.CPT_CUOTA", "LIB.VALOR", "SALDO.SALDO"
  std::string message;
  // N_PRESTAMO's whole length in bytes when n_prestamo holds only its first
  // bytes (a number too long to run); 0 when it is whole.
  std::size_t n_prestamo_bytes = 0;
};

struct CheckSummary {
  std::size_t loans = 0;                         // loans looked at
  std::map<std::string, std::size_t> per_field;  // problems by field
  bool interrupted = false;                      // a signal came before every loan was checked
};

// Checks the period on a store opened read only, handing each problem to
// `sink` in N_PRESTAMO order (loans the paging passes over first). Throws
// zarvo::Error(CannotStart) when a run could not start, with the run's
// message, and Error(StoreFailed) when the store failed once loans were
// checked (the problems before it reached the sink). What `sink` throws
// ends the check as it was thrown.
ZARVO_ENGINE_API CheckSummary check_payroll(const CheckOptions& options,
                                            const std::function<void(const CheckProblem&)>& sink);

}  // namespace zarvo::payroll
