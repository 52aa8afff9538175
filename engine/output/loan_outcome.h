// What running one loan produced.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "records/records.h"

namespace zarvo::payroll {

struct LoanOutcome {
  enum class Status {
    Ran,       // the run completed; `entries` are its postings
    Rejected,  // a stored value does not fit its field: not run
    Failed,    // the run could not be completed (store failure, bad amount)
    Ended,     // the user ended the program at a stop message
  };
  Status status = Status::Ran;
  std::string n_prestamo;
  // The stored N_PRESTAMO's whole length in bytes when n_prestamo shows
  // only its first bytes (a key too long to run); 0 when it is whole.
  std::size_t n_prestamo_bytes = 0;
  std::string empleado;
  std::string message;  // why, for Rejected and Failed
  // For Rejected: the field (MSP.EMPLEADO), its value as stored, and why
  // it does not fit. For Failed: why its first failure happened.
  std::string field, value, reason;
  // For Failed: the step of the run that failed first ("rewrite of MSP",
  // "posting", "reading SALDO.SALDO", "deduction run"), as reported there;
  // for Rejected: the reading of the field ("reading MSP.EMPLEADO").
  std::string step;
  // For Ran with no entry (and a ledger statement that ran): why nothing
  // was deducted, see nothing_to_deduct_reason().
  std::string nothing_to_deduct;
  // The balance the run read for the loan (O_SLDMSP), when it read one.
  std::optional<double> balance;
  std::vector<TabNEntry> entries;
  // Ran, but its ledger statement failed and the run went on without its
  // pending rows: the entries may deduct more than is due.
  bool ledger_statement_failed = false;
};

}  // namespace zarvo::payroll
