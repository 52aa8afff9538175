// One loan explained: every step a run takes for it, with the values it
// used and why it decided, as plain values (see Store::explain_loan()).
#pragma once

#include <string>
#include <vector>

#include "zarvo/period_run.h"

namespace zarvo {

// One step: its name ("installment", "due check", "interest days", ...,
// "ledger statement failed", "statement") and what it used and decided.
struct ExplainStep {
  std::string name;
  std::string detail;
};

struct Explanation {
  std::string loan, period, payroll_type;  // as asked
  std::string period_from, period_to;      // the period's first and last day, "yyyy-mm-dd"
  double days_in_period = 0;               // TNM.DIAS_PERIODO
  std::vector<ExplainStep> steps;          // in the order the run took them
  // The run would store the derived installment amount in the loan record.
  bool rewrites_installment = false;
  std::vector<std::string> trace_lines;  // the RRU lines the run would write
  LoanResult result;                     // the outcome and the entries it would post
};

}  // namespace zarvo
