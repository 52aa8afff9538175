#include "zarvo/check_command.h"

#include <fmt/core.h>

#include <memory>
#include <optional>
#include <string>

#include "datalib/record_codec.h"
#include "zarvo/error.h"
#include "csv/csv_values.h"
#include "load/dry_run_loan_data.h"
#include "zarvo/interruption.h"
#include "run/loan_runner.h"
#include "text/message_text.h"
#include "run/payroll_run.h"
#include "records/text_rules.h"
#include "runtime/runtime.h"
#include "store/store.h"

namespace zarvo::payroll {
namespace {

constexpr const char* kKeyField = "MSP.N_PRESTAMO";

// The balance of the loan's installment concept, as O_SLDMSP reads it,
// when the run would refuse it: beyond the limits of a stored real, or no
// number at all. The message is the run's, up to "; the balance is not used".
std::optional<CheckProblem> refused_balance(store::Connection& connection, const LoadedLoan& loan) {
  const std::string concept_code(clip(loan.cmp->Cpt_Cuota.view()));
  const std::string of_concept = " (concept " + concept_code + ")";
  try {
    const auto balance = connection.balance(clip(loan.msp.N_Prestamo.view()), concept_code);
    if (!balance) return std::nullopt;
    const auto problem = datalib::check_real("SALDO.SALDO", *balance);
    if (!problem) return std::nullopt;
    return CheckProblem{loan.n_prestamo, problem->field, describe_problem(*problem) + of_concept};
  } catch (const store::BadValue& e) {
    return CheckProblem{loan.n_prestamo, e.field, e.what() + of_concept};
  }
}

// While a loan is run to see what it reads: a failed ledger statement goes
// on as a run told to continue would (so that the steps after it are
// seen), and nothing reaches the clipboard or stderr.
struct QuietHandlers {
  QuietHandlers() {
    runtime::set_stop_handler([](std::string_view) { return true; });
    runtime::set_clipboard_handler([](std::string_view) {});
  }
  ~QuietHandlers() {
    runtime::set_stop_handler({});
    runtime::set_clipboard_handler({});
  }
  QuietHandlers(const QuietHandlers&) = delete;
  QuietHandlers& operator=(const QuietHandlers&) = delete;
};

// Whether a run of the loan of `row` fails on reading its balance. Only a
// run that reads the balance refuses it, and whether it reads it is the
// module's decision (an installment not due, no interest and no percentage
// charge read none), so the loan is run as explain runs it, nothing written.
bool run_refuses_balance(store::Connection& connection, const RunContext& context, const store::Row& row) {
  DryRunLoanData dry_run(connection);
  const QuietHandlers handlers;
  LoanRunner runner(dry_run, connection, context);
  const LoanOutcome outcome = runner.run(row);
  return outcome.status == LoanOutcome::Status::Failed && outcome.step == "reading SALDO.SALDO";
}

// Ends the paging once a signal came.
struct Interrupted {};

bool interrupted(const CheckOptions& options) {
  return options.interrupted != nullptr && options.interrupted->load() != 0;
}

}  // namespace

CheckSummary check_payroll(const CheckOptions& options,
                           const std::function<void(const CheckProblem&)>& sink) {
  // What a run does before its first loan, in its order, with its messages.
  std::unique_ptr<store::Connection> connection;
  RunContext context;
  std::optional<LedgerProblems> ledger;
  std::optional<TwinKeys> twins;
  try {
    connection = open_store(options.db, store::Access::read_only);
    context.cpr = load_period(*connection, options.period);
    context.tnm = load_payroll_type(*connection, options.payroll_type);
    ledger = check_ledger(*connection);
    twins = find_twin_keys(*connection);
  } catch (const RunError& e) {
    throw Error(ErrorKind::CannotStart, printable(e.what()));
  } catch (const store::StoreError& e) {
    throw Error(ErrorKind::CannotStart, printable(e.what()));
  }
  context.ledger = &*ledger;
  context.twins = &*twins;
  LoanLoader loader(*connection, &*ledger, &*twins);

  CheckSummary summary;
  auto report = [&](CheckProblem problem) {
    ++summary.per_field[problem.field];
    sink(problem);
  };
  bool started = false;
  try {
    for_each_loan(
        *connection, options.loans,
        [&](LoanOutcome outcome) {
          started = true;
          ++summary.loans;
          report({outcome.n_prestamo, kKeyField, outcome.message, outcome.n_prestamo_bytes});
        },
        [&](const store::Row& row) {
          started = true;
          if (interrupted(options)) throw Interrupted{};
          ++summary.loans;
          LoadedLoan loan;
          if (auto problem = loader.load(row, loan)) {
            report({loan.n_prestamo, problem->problem.field, problem->message});
          } else if (auto bad = refused_balance(*connection, loan);
                     bad && run_refuses_balance(*connection, context, row)) {
            report(std::move(*bad));
          }
        });
  } catch (const Interrupted&) {
    summary.interrupted = true;
  } catch (const RunError& e) {
    throw Error(ErrorKind::CannotStart, printable(e.what()));
  } catch (const store::StoreError& e) {
    // As a run, that has not begun before its first loan.
    throw Error(started ? ErrorKind::StoreFailed : ErrorKind::CannotStart, printable(e.what()));
  }
  return summary;
}

}  // namespace zarvo::payroll
