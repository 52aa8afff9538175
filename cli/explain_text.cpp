// zarvo explain: the engine's explanation of one loan, as text on stdout.
#include <fmt/core.h>

#include "commands.h"
#include "exit_statuses.h"
#include "standard_output.h"
#include "zarvo/message_text.h"
#include "zarvo/period_run.h"
#include "zarvo/store.h"

namespace zarvo::cli {
namespace {

// The format string is checked against the argument types at compile time. Text from the store
// goes in as an argument, so braces in it print as they are.
template <typename... Args>
void line(fmt::format_string<Args...> format, Args&&... args) {
  write_stdout(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace

int explain(const std::string& db, const std::string& period, const std::string& payroll_type,
            const std::string& loan) {
  using payroll::printable;
  using payroll::shown_value;
  Store store = Store::open(db, Access::ReadOnly);  // explaining writes nothing
  // The heading is printed from inside the call, before the steps, which come back in the result.
  // An Error thrown here is not caught in this function: main() tells it and takes the status from
  // its kind.
  const Explanation explanation =
      store.explain_loan(period, payroll_type, loan, [&](const Explanation& found) {
        line("loan {}, period {} ({} to {}), payroll type {} (Dias_Periodo {})\n", shown_value(loan),
             shown_value(period), found.period_from, found.period_to, shown_value(payroll_type),
             amount_text(found.days_in_period));
      });
  for (std::size_t i = 0; i < explanation.steps.size(); ++i) {
    const ExplainStep& step = explanation.steps[i];
    // Counted from 1; the width of 2 keeps " 9." and "10." in line.
    line("  {:>2}. {}\n", i + 1, printable(step.name + ": " + step.detail));
  }
  if (explanation.rewrites_installment)
    line("  the run would store the derived installment amount in the loan record\n");
  for (const auto& trace : explanation.trace_lines) line("  trace line: {}\n", printable(trace));
  const LoanResult& result = explanation.result;
  if (result.status != LoanStatus::Ran) {
    // In the run's words: a value that does not fit is "not run", a run
    // that could not complete "failed".
    line("{}: {}\n", result.status == LoanStatus::Failed ? "failed" : "not run", printable(result.message));
  } else {
    line("entries:\n");
    if (result.entries.empty()) line("  (none)\n");
    for (const Entry& e : result.entries)
      line("  {:<4} {}\n", printable(e.concept_code), amount_text(e.amount));
  }
  flush_stdout();
  // Done also covers a loan that ran with no entries. main() can still turn either status into
  // OutputFailed when it closes stdout.
  return exit_status(result.status == LoanStatus::Ran ? Ending::Done : Ending::InPart);
}

}  // namespace zarvo::cli
