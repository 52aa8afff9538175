/*
 * Builds the explanation of one loan as data and leaves printing to the caller. The context is
 * loaded and the loan found first, then the loan runs over a dry-run layer while runtime handlers
 * append its steps to the explanation. What the dry run recorded and the outcome are added last.
 * Errors are thrown to the caller.
 */
#include "explain/loan_explanation.h"

#include <fmt/core.h>

#include <stdexcept>

#include "load/dry_run_loan_data.h"
#include "run/loan_result.h"
#include "run/loan_runner.h"
#include "text/message_text.h"
#include "load/nearest_codes.h"
#include "run/payroll_run.h"
#include "records/dates.h"
#include "records/number_rules.h"
#include "records/text_rules.h"
#include "runtime/runtime.h"

namespace zarvo::payroll {
namespace {

// Restores the default handlers however the explanation ends.
struct ExplainHandlers {
  // The handlers write into `steps` by reference, so it must outlive this object.
  ExplainHandlers(std::vector<ExplainStep>& steps) {
    runtime::set_explain_handler([&steps](std::string_view step, std::string_view detail) {
      steps.push_back({std::string(step), std::string(detail)});
    });
    runtime::set_stop_handler([&steps](std::string_view text) {
      steps.push_back({"ledger statement failed", fmt::format("{} (explained as if continued)", text)});
      // True carries the run on after the failed statement, so later steps are recorded as well.
      return true;
    });
    runtime::set_clipboard_handler([&steps](std::string_view statement) {
      steps.push_back({"statement", std::string(statement)});
    });
  }
  ~ExplainHandlers() {
    runtime::set_explain_handler({});
    runtime::set_stop_handler({});
    runtime::set_clipboard_handler({});
  }
};

}  // namespace

Explanation explain_loan(store::Connection& connection, const std::string& period,
                         const std::string& payroll_type, const std::string& loan,
                         const std::function<void(const Explanation&)>& found) {
  RunContext context;
  context.cpr = load_period(connection, period);
  context.tnm = load_payroll_type(connection, payroll_type);
  const LedgerProblems ledger = check_ledger(connection);
  context.ledger = &ledger;
  const TwinKeys twins = find_twin_keys(connection);
  // The context points at `ledger` and `twins`, locals that must outlive the runner.
  context.twins = &twins;
  auto row = find_loan_row(connection, loan);
  if (!row)
    throw Error(ErrorKind::CannotStart, "unknown loan '" + loan + "': no such N_PRESTAMO in MSP" +
                                            nearest_codes_note(connection, store::Table::MSP, loan));

  Explanation explanation;
  explanation.loan = loan;
  explanation.period = period;
  explanation.payroll_type = payroll_type;
  explanation.period_from = iso_date(day_number(context.cpr.F_Ini));
  explanation.period_to = iso_date(day_number(context.cpr.F_Fin));
  explanation.days_in_period = context.tnm.Dias_Periodo;
  // Called once the loan is known to exist but before it runs: the heading fields are set, while
  // steps, trace lines and result are still empty. An unknown period or loan throws before this.
  if (found) found(explanation);
  DryRunLoanData dry_run(connection);
  LoanOutcome outcome;
  {
    // Lives only for this block and is destroyed after the runner, so the default handlers are
    // back before the results are gathered, also when the run throws.
    const ExplainHandlers handlers(explanation.steps);
    LoanRunner runner(dry_run, connection, context);
    outcome = runner.run(*row);
  }
  // The rewrite was only recorded by the dry run; any record of one means a real run would store
  // it.
  explanation.rewrites_installment = !dry_run.rewritten_loans.empty();
  for (const auto& line : dry_run.trace_lines) explanation.trace_lines.emplace_back(clip(line));
  explanation.result = loan_result(outcome);
  return explanation;
}

}  // namespace zarvo::payroll
