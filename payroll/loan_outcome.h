// What running one loan produced.
#pragma once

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
  std::string empleado;
  std::string message;  // why, for Rejected and Failed
  std::vector<TabNEntry> entries;
  // Ran, but its ledger statement failed and the run went on without its
  // pending rows: the entries may deduct more than is due.
  bool ledger_statement_failed = false;
};

}  // namespace zarvo::payroll
