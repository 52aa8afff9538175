#include "run/loan_result.h"

namespace zarvo::payroll {

LoanResult loan_result(const LoanOutcome& outcome) {
  LoanResult result;
  result.loan = outcome.n_prestamo;
  result.employee = outcome.empleado;
  result.message = outcome.message;
  result.nothing_to_deduct = outcome.nothing_to_deduct;
  result.ledger_statement_failed = outcome.ledger_statement_failed;
  result.balance = outcome.balance;
  switch (outcome.status) {
    case LoanOutcome::Status::Ran:
      result.status = LoanStatus::Ran;
      break;
    case LoanOutcome::Status::Rejected:
      result.status = LoanStatus::Rejected;
      result.field = outcome.field;
      result.step = outcome.step;
      result.value = outcome.value;
      // A loan the paging passes over has a message but no field's reason.
      result.reason = outcome.reason.empty() ? outcome.message : outcome.reason;
      break;
    case LoanOutcome::Status::Failed:
    case LoanOutcome::Status::Ended:
      result.status = LoanStatus::Failed;
      // A loan ended at a stop message reported no step of its own.
      result.step = outcome.step.empty() ? "deduction run" : outcome.step;
      result.reason = outcome.message;
      break;
  }
  result.entries.reserve(outcome.entries.size());
  for (const TabNEntry& e : outcome.entries)
    result.entries.push_back({std::string(e.Empleado.view()), std::string(e.N_Prestamo.view()),
                              std::string(e.Concepto.view()), e.Valor});
  return result;
}

}  // namespace zarvo::payroll
