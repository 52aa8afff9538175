#include "zarvo/check_command.h"

#include <fmt/core.h>

#include <exception>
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

// Loans checked at a time: their balances are read in one statement.
constexpr std::size_t kClaim = 256;

// One read snapshot over the whole check, so that every loan's reads share
// one read transaction instead of each starting its own; ended however the
// check ends.
class CheckSnapshot {
 public:
  explicit CheckSnapshot(store::RunData& store) : store_(store) { store_.begin_snapshot(); }
  ~CheckSnapshot() {
    try {
      store_.end_snapshot();
    } catch (const store::StoreError&) {
      // Only reads were made in it: nothing is lost, and the connection closes next.
    }
  }
  CheckSnapshot(const CheckSnapshot&) = delete;
  CheckSnapshot& operator=(const CheckSnapshot&) = delete;

 private:
  store::RunData& store_;
};

// A loan as the check loads it: its record, or why it is not run, or the
// store failure met loading it (thrown when its turn comes).
struct ClaimedLoan {
  store::Row row;
  LoadedLoan loan;
  std::optional<LoadProblem> problem;
  std::exception_ptr failure;
};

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
  std::optional<CheckSnapshot> snapshot;
  try {
    connection = open_store(options.db, store::Access::read_only);
    context.cpr = load_period(*connection, options.period);
    context.tnm = load_payroll_type(*connection, options.payroll_type);
    ledger = check_ledger(*connection);
    twins = find_twin_keys(*connection);
    snapshot.emplace(*connection);
  } catch (const Error& e) {
    if (e.kind() != ErrorKind::CannotStart) throw;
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
  // The loans paged and not yet checked: loaded a claim at a time, their
  // balances read ahead in one statement, then checked one by one in loan
  // order as before.
  std::vector<ClaimedLoan> claim;
  claim.reserve(kClaim);
  const auto check_claim = [&] {
    store::RunData::ReadAhead ahead;
    for (ClaimedLoan& claimed : claim) {
      try {
        claimed.problem = loader.load(claimed.row, claimed.loan);
      } catch (const store::StoreError&) {
        claimed.failure = std::current_exception();
        break;  // the loans after it are not reached
      }
      if (!claimed.problem)
        ahead.balances.emplace_back(clip(claimed.loan.msp.N_Prestamo.view()),
                                    clip(claimed.loan.cmp->Cpt_Cuota.view()));
    }
    connection->prefetch(ahead);
    std::vector<ClaimedLoan> loans = std::move(claim);
    claim.clear();
    for (ClaimedLoan& claimed : loans) {
      if (interrupted(options)) throw Interrupted{};
      ++summary.loans;
      if (claimed.failure) std::rethrow_exception(claimed.failure);
      if (claimed.problem) {
        report({claimed.loan.n_prestamo, claimed.problem->problem.field, claimed.problem->message});
      } else if (auto bad = refused_balance(*connection, claimed.loan);
                 bad && run_refuses_balance(*connection, context, claimed.row)) {
        report(std::move(*bad));
      }
    }
  };
  bool started = false;
  try {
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
            claim.push_back({row, {}, {}, {}});
            if (claim.size() == kClaim) check_claim();
          });
    } catch (const store::StoreError&) {
      // The loans paged before the failure are checked first, as they were
      // read before it.
      check_claim();
      throw;
    }
    check_claim();
  } catch (const Interrupted&) {
    summary.interrupted = true;
  } catch (const Error& e) {
    if (e.kind() != ErrorKind::CannotStart) throw;
    throw Error(ErrorKind::CannotStart, printable(e.what()));
  } catch (const store::StoreError& e) {
    // As a run, that has not begun before its first loan.
    throw Error(started ? ErrorKind::StoreFailed : ErrorKind::CannotStart, printable(e.what()));
  }
  return summary;
}

}  // namespace zarvo::payroll
