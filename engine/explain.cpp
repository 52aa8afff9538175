/*
 * Explains one loan by running it for real against a dry-run layer and printing what happened. The
 * period, payroll type, ledger check and loan row are read first; then the runner works while
 * runtime handlers collect its steps as lines, and the lines, recorded writes and entries are
 * printed after it ends. Failures become exit codes here and do not leave the command.
 */
#include "engine/explain.h"

#include <fmt/core.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "engine/commands.h"
#include "dry_run_loan_data.h"
#include "loan_runner.h"
#include "engine/message_text.h"
#include "payroll_run.h"
#include "records/dates.h"
#include "records/number_rules.h"
#include "records/text_rules.h"
#include "runtime/runtime.h"

namespace zarvo::payroll {
namespace {

// A type of its own, so that a failed write can be told from other errors and gets its own exit
// code.
class OutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Restores the default handlers however the explanation ends.
struct ExplainHandlers {
  // The handlers keep a reference to `lines`, which must outlive this object.
  ExplainHandlers(std::vector<std::string>& lines) {
    runtime::set_explain_handler([&lines](std::string_view step, std::string_view detail) {
      lines.push_back(fmt::format("{}: {}", step, detail));
    });
    runtime::set_stop_handler([&lines](std::string_view text) {
      lines.push_back(fmt::format("ledger statement failed: {} (explained as if continued)", text));
      // True lets the run go on past the failed statement, so the steps after it are explained
      // too.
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
    // Output is buffered, so a full disk may show up only here, after every line() has succeeded.
    if (std::fflush(out_) != 0 || std::ferror(out_) != 0) fail();
  }

 private:
  [[noreturn]] void fail() { throw OutputError(std::string("cannot write the output: ") + std::strerror(errno)); }
  std::FILE* out_;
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
    // The context holds a pointer, so `ledger` must stay alive until the runner is done.
    context.ledger = &ledger;
    auto row = connection->find(store::Table::MSP, loan);
    if (!row) throw RunError("unknown loan '" + loan + "': no such N_PRESTAMO in MSP");

    ExplainOutput text(out);
    text.line("loan {}, period {} ({} to {}), payroll type {} (Dias_Periodo {})\n", shown_value(loan),
              shown_value(period), picture_d6(day_number(context.cpr.F_Ini)),
              picture_d6(day_number(context.cpr.F_Fin)), shown_value(payroll_type),
              render_real(context.tnm.Dias_Periodo));
    std::vector<std::string> lines;
    DryRunLoanData dry_run(*connection);
    LoanOutcome outcome;
    {
      // Declared before the runner, so it is destroyed after it, and the handlers cover the
      // runner's whole life. The block restores the defaults before any line is printed.
      const ExplainHandlers handlers(lines);
      LoanRunner runner(dry_run, *connection, context);
      outcome = runner.run(*row);
    }
    for (std::size_t i = 0; i < lines.size(); ++i) text.line("  {:>2}. {}\n", i + 1, printable(lines[i]));
    if (!dry_run.rewritten_loans.empty())
      text.line("  the run would store the derived installment amount in the loan record\n");
    for (const auto& line : dry_run.trace_lines) text.line("  trace line: {}\n", printable(clip(line)));
    // The steps are already printed at this point, so a loan that did not run still shows how far
    // it got.
    if (outcome.status != LoanOutcome::Status::Ran) {
      text.line("not run: {}\n", printable(outcome.message));
      text.flush();
      return kExitLoansNotRun;
    }
    text.line("entries:\n");
    if (outcome.entries.empty()) text.line("  (none)\n");
    for (const TabNEntry& e : outcome.entries)
      text.line("  {:<4} {}\n", printable(e.Concepto.view()), render_real(e.Valor));
    text.flush();
    // Reached only after the flush, so success means stdio handed over the whole text.
    return kExitOk;
  } catch (const OutputError& e) {
    // Must precede the handler below: OutputError is a std::exception too and would otherwise end
    // as kExitCannotStart.
    tell("zarvo: {}\n", e.what());
    return kExitOutput;
  } catch (const std::exception& e) {
    tell("zarvo: {}\n", printable(e.what()));
    return kExitCannotStart;
  }
}

}  // namespace zarvo::payroll
