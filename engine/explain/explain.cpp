#include "zarvo/explain_command.h"

#include <fmt/core.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "zarvo/commands.h"
#include "load/dry_run_loan_data.h"
#include "explain/loan_explanation.h"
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

class OutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Restores the default handlers however the explanation ends.
struct ExplainHandlers {
  ExplainHandlers(std::vector<ExplainStep>& steps) {
    runtime::set_explain_handler([&steps](std::string_view step, std::string_view detail) {
      steps.push_back({std::string(step), std::string(detail)});
    });
    runtime::set_stop_handler([&steps](std::string_view text) {
      steps.push_back({"ledger statement failed", fmt::format("{} (explained as if continued)", text)});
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

// Explain's text goes to `out` whole or the command fails: a line that
// did not reach it is an error, not a shorter explanation.
class ExplainOutput {
 public:
  explicit ExplainOutput(std::FILE* out) : out_(out) {}
  template <typename... Args>
  void line(fmt::format_string<Args...> format, Args&&... args) {
    const std::string text = fmt::format(format, std::forward<Args>(args)...);
    if (std::fwrite(text.data(), 1, text.size(), out_) != text.size()) fail();
  }
  void flush() {
    if (std::fflush(out_) != 0 || std::ferror(out_) != 0) fail();
  }

 private:
  [[noreturn]] void fail() {
    throw OutputError(std::string("cannot write the output: ") + std::strerror(errno));
  }
  std::FILE* out_;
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
  context.twins = &twins;
  auto row = find_loan_row(connection, loan);
  if (!row)
    throw RunError("unknown loan '" + loan + "': no such N_PRESTAMO in MSP" +
                   nearest_codes_note(connection, store::Table::MSP, loan));

  Explanation explanation;
  explanation.loan = loan;
  explanation.period = period;
  explanation.payroll_type = payroll_type;
  explanation.period_from = iso_date(day_number(context.cpr.F_Ini));
  explanation.period_to = iso_date(day_number(context.cpr.F_Fin));
  explanation.days_in_period = context.tnm.Dias_Periodo;
  if (found) found(explanation);
  DryRunLoanData dry_run(connection);
  LoanOutcome outcome;
  {
    const ExplainHandlers handlers(explanation.steps);
    LoanRunner runner(dry_run, connection, context);
    outcome = runner.run(*row);
  }
  explanation.rewrites_installment = !dry_run.rewritten_loans.empty();
  for (const auto& line : dry_run.trace_lines) explanation.trace_lines.emplace_back(clip(line));
  explanation.result = loan_result(outcome);
  return explanation;
}

int explain_command(const std::string& db, const std::string& period, const std::string& payroll_type,
                    const std::string& loan, std::FILE* out) {
  try {
    auto connection = open_store(db, store::Access::read_only);  // explaining writes nothing
    ExplainOutput text(out);
    const Explanation explanation =
        explain_loan(*connection, period, payroll_type, loan, [&](const Explanation& found) {
          text.line("loan {}, period {} ({} to {}), payroll type {} (Dias_Periodo {})\n", shown_value(loan),
                    shown_value(period), found.period_from, found.period_to, shown_value(payroll_type),
                    render_real(found.days_in_period));
        });
    for (std::size_t i = 0; i < explanation.steps.size(); ++i) {
      const ExplainStep& step = explanation.steps[i];
      text.line("  {:>2}. {}\n", i + 1, printable(step.name + ": " + step.detail));
    }
    if (explanation.rewrites_installment)
      text.line("  the run would store the derived installment amount in the loan record\n");
    for (const auto& line : explanation.trace_lines) text.line("  trace line: {}\n", printable(line));
    const LoanResult& result = explanation.result;
    if (result.status != LoanStatus::Ran) {
      // In the run's words: a value that does not fit is "not run", a run
      // that could not complete "failed".
      text.line("{}: {}\n", result.status == LoanStatus::Failed ? "failed" : "not run",
                printable(result.message));
      text.flush();
      return kExitLoansNotRun;
    }
    text.line("entries:\n");
    if (result.entries.empty()) text.line("  (none)\n");
    for (const Entry& e : result.entries)
      text.line("  {:<4} {}\n", printable(e.concepto), render_real(e.valor));
    text.flush();
    return kExitOk;
  } catch (const OutputError& e) {
    tell("zarvo: {}\n", e.what());
    return kExitOutput;
  } catch (const std::exception& e) {
    tell("zarvo: {}\n", printable(e.what()));
    return kExitCannotStart;
  }
}

}  // namespace zarvo::payroll
