// zarvo schedule: a loan's deductions ahead, period by period. Each period
// runs the module on the loan (the same LoanRunner a payroll run uses) and
// then closes it by the close rules, on a LoanCopy of what the loan reads:
// the store is opened read-only and never written.
//
// Ledger rows: the close does not change LIB, so the copy keeps the loan's
// ledger rows as they are from one period to the next; pending amounts cap
// every period's installment, as they would at each real run until the
// ledger changes. A loan whose balance is held up by pending rows therefore
// shows no installment in the periods that remain.
#pragma once

#include <cstddef>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "zarvo/schedule_command.h"
#include "schedule/schedule_periods.h"

namespace zarvo::payroll {

struct ScheduleLine {
  SchedulePeriod period;
  double installment = 0;
  double interest = 0;
  double percentage = 0;
  double balance = 0;  // of the installment concept, after the period's close
};

struct Schedule {
  std::string loan;          // N_PRESTAMO
  std::string employee;      // MSP.EMPLEADO
  std::string payroll_type;  // TNM.CODIGO
  std::vector<ScheduleLine> lines;
  double opening_balance = 0;      // of the installment concept, before the first period
  bool paid_off = false;           // the balance reached zero in the last line
  std::string ended;               // why it ended before the periods asked for; empty otherwise
  std::vector<std::string> notes;  // store periods passed over, and why
};

// The schedule of `loan` on `payroll_type` from the period `from`, for at
// most `periods` periods, read from the store `db` (opened read-only).
// Throws Error(CannotStart) (or store::StoreError) when there is no store or schema,
// or the loan, period or payroll type is unknown or unusable;
// zarvo::Error(Refused) when the loan cannot be run (a stored value does
// not fit, a failure of its run, a close that cannot be made), the message
// saying why.
Schedule compute_schedule(const std::string& db, const std::string& loan, const std::string& payroll_type,
                          const std::string& from, std::size_t periods);

}  // namespace zarvo::payroll
