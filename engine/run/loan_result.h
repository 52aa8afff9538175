// The engine's LoanOutcome as the API's LoanResult: the same loan, status
// and entries, with the texts copied out of the record fields.
#pragma once

#include "output/loan_outcome.h"
#include "zarvo/period_run.h"

namespace zarvo::payroll {

// `outcome` as a plain value. An outcome that was ended (never delivered
// by a run) is a failed loan.
LoanResult loan_result(const LoanOutcome& outcome);

}  // namespace zarvo::payroll
