/*
 * Runs one loan against a connection that keeps its writes to itself, then prints how the result
 * came about. The period, payroll type and ledger check are loaded first, as the loan runner needs
 * them in its context. While the loan runs, runtime handlers collect its steps and statements as
 * text lines. These are printed afterwards, followed by the recorded writes and the entries or the
 * reason the loan was not run.
 */
#include "payroll/explain.h"

#include <fmt/core.h>

#include "payroll/commands.h"
#include "payroll/dry_run_connection.h"
#include "payroll/loan_runner.h"
#include "payroll/payroll_run.h"
#include "records/dates.h"
#include "records/number_rules.h"
#include "records/text_rules.h"
#include "runtime/runtime.h"

namespace zarvo::payroll {
namespace {

// Restores the default handlers however the explanation ends.
struct ExplainHandlers {
  // The handlers keep a reference to `lines`, which therefore has to outlive this object.
  ExplainHandlers(std::vector<std::string>& lines) {
    runtime::set_explain_handler([&lines](std::string_view step, std::string_view detail) {
      lines.push_back(fmt::format("{}: {}", step, detail));
    });
    runtime::set_stop_handler([&lines](std::string_view text) {
      lines.push_back(fmt::format("ledger statement failed: {} (explained as if continued)", text));
      // True tells the module to go on, so a failed ledger statement does not cut the explanation
      // short.
      return true;
    });
    runtime::set_clipboard_handler([&lines](std::string_view statement) {
      lines.push_back(fmt::format("statement: {}", statement));
    });
  }
  ~ExplainHandlers() {
    runtime::set_explain_handler({});
    runtime::set_stop_handler({});
    runtime::set_clipboard_handler({});
  }
};

}  // namespace

int explain_command(const std::string& db, const std::string& period,
                    const std::string& payroll_type, const std::string& loan, std::FILE* out) {
  try {
    auto connection = open_store(db, store::Access::read_only);  // explaining writes nothing
    RunContext context;
    context.cpr = load_period(*connection, period);
    context.tnm = load_payroll_type(*connection, payroll_type);
    const LedgerProblems ledger = check_ledger(*connection);
    // The context keeps only a pointer, so `ledger` has to stay alive as long as the runner uses
    // it.
    context.ledger = &ledger;
    auto row = connection->find(store::Table::MSP, loan);
    if (!row) throw RunError("unknown loan '" + loan + "': no such N_PRESTAMO in MSP");

    fmt::print(out, "loan {}, period {} ({} to {}), payroll type {} (Dias_Periodo {})\n", loan, period,
               picture_d6(day_number(context.cpr.F_Ini)), picture_d6(day_number(context.cpr.F_Fin)),
               payroll_type, render_real(context.tnm.Dias_Periodo));
    std::vector<std::string> lines;
    DryRunConnection dry_run(*connection);
    LoanOutcome outcome;
    {
      // Declared before the runner, so the runner is destroyed first and the handlers are reset
      // after it, both before anything collected is printed.
      const ExplainHandlers handlers(lines);
      LoanRunner runner(dry_run, context);
      outcome = runner.run(*row);
    }
    // Printed before the status is looked at, so a loan that was not run still shows the steps it
    // reached.
    for (std::size_t i = 0; i < lines.size(); ++i) fmt::print(out, "  {:>2}. {}\n", i + 1, lines[i]);
    if (!dry_run.rewritten_loans.empty())
      fmt::print(out, "  the run would store the derived installment amount in the loan record\n");
    for (const auto& line : dry_run.trace_lines) fmt::print(out, "  trace line: {}\n", clip(line));
    if (outcome.status != LoanOutcome::Status::Ran) {
      fmt::print(out, "not run: {}\n", outcome.message);
      return kExitLoansNotRun;
    }
    fmt::print(out, "entries:\n");
    if (outcome.entries.empty()) fmt::print(out, "  (none)\n");
    for (const TabNEntry& e : outcome.entries)
      fmt::print(out, "  {:<4} {}\n", e.Concepto.view(), render_real(e.Valor));
    std::fflush(out);
    return kExitOk;
  } catch (const std::exception& e) {
    // Problems such as an unknown loan end here, on stderr and with their own exit code, apart
    // from a loan that was found but not run.
    fmt::print(stderr, "zarvo: {}\n", e.what());
    return kExitCannotStart;
  }
}

}  // namespace zarvo::payroll
