/*
 * Runs a loan through ZARVO on the calling thread and turns what it leaves behind into a
 * LoanOutcome. The constructor binds the thread to the watching wrapper, while the loader reads
 * the store directly, so loading a loan stays out of the reads the wrapper reports. A run loads
 * and checks the row, fills the thread's record buffers, clears leftovers, calls the module, then
 * collects reads, entries, failures and continued statements. Reading ahead loads the same rows
 * beforehand to tell the store which balances and statements will be asked for.
 */
#include "run/loan_runner.h"

#include "datalib/tab_n_queue.h"
#include "datalib/thread_binding.h"
#include "module/ledger_statement.h"
#include "module/zarvo.h"
#include "run/sql_error_policy.h"
#include "module/platform_interface.h"
#include "records/text_rules.h"
#include "runtime/runtime.h"

namespace zarvo::payroll {

// The due check comes before the balance: with a concept set, balance 0 and no statements give
// "not due", while balance 0 and one statement give "no balance". A missing balance never counts
// as none left.
std::string nothing_to_deduct_reason(const CMP& cmp, std::optional<double> balance,
                                     std::size_t ledger_statements) {
  const bool no_balance = balance && *balance <= 0;
  if (is_blank(cmp.Cpt_Cuota.view())) return no_balance ? "no balance" : "no installment concept";
  if (ledger_statements == 0) return "not due";
  return no_balance ? "no balance" : "capped to zero";
}

LoanRunner::LoanRunner(store::LoanData& loan_data, store::RunData& run_data, const RunContext& context)
    : loan_data_(loan_data),
      run_data_(run_data),
      context_(context),
      loader_(run_data, context.ledger, context.twins) {
  datalib::bind_thread(loan_data_);
}

// Destroy the runner on the thread that built it, since the unbinding names no thread.
LoanRunner::~LoanRunner() { datalib::unbind_thread(); }

LoanOutcome LoanRunner::run(const store::Row& msp_row) {
  LoanOutcome outcome;
  ThreadFiles& files = thread_files();
  LoadedLoan loan;
  const std::optional<LoadProblem> problem = loader_.load(msp_row, loan);
  outcome.n_prestamo = loan.n_prestamo;
  // Empty when the loan's record did not load: the buffer keeps its default.
  outcome.empleado = std::string(loan.msp.Empleado.view());
  if (problem) {
    outcome.status = LoanOutcome::Status::Rejected;
    outcome.message = problem->message;
    outcome.field = problem->problem.field;
    outcome.value = problem->problem.value;
    outcome.reason = problem->problem.reason;
    outcome.step = "reading " + outcome.field;
    return outcome;
  }
  const MSP& msp = loan.msp;
  const CMP* cmp = loan.cmp;

  files.msp = msp;
  files.cmp = *cmp;
  files.cpr = context_.cpr;
  files.tnm = context_.tnm;
  // Results dropped on purpose: what an earlier loan left on this thread must not be charged to
  // this one.
  runtime::take_run_failure();
  take_continued_statements();
  loan_data_.take_reads();

  ZARVO();

  const WatchedLoanData::LoanReads reads = loan_data_.take_reads();
  outcome.balance = reads.balance;

  // Taken even when the loan failed, so its entries do not stay queued.
  outcome.entries = datalib::tab_n_queue().take_loan_posted_here(msp.N_Prestamo.view());
  runtime::RunFailure failure = runtime::take_run_failures();
  outcome.ledger_statement_failed = take_continued_statements() > 0;
  // Comes before the failure text is looked at, so a store outage is thrown rather than reported
  // as one failed loan.
  if (auto unavailable = loan_data_.take_unavailable())
    throw store::StoreUnavailable("loan " + outcome.n_prestamo + ": " + *unavailable);
  if (!failure.text.empty()) {
    outcome.status = LoanOutcome::Status::Failed;
    outcome.message = std::move(failure.text);
    outcome.step = std::move(failure.step);
    outcome.reason = std::move(failure.reason);
    outcome.entries.clear();
  }
  if (outcome.status == LoanOutcome::Status::Ran && outcome.entries.empty() &&
      !outcome.ledger_statement_failed)
    outcome.nothing_to_deduct = nothing_to_deduct_reason(*cmp, reads.balance, reads.statements);
  // Overrides Ran and Failed alike, but leaves any message and step in place.
  if (context_.ended != nullptr && context_.ended->load()) {
    outcome.status = LoanOutcome::Status::Ended;
    outcome.entries.clear();
  }
  return outcome;
}

bool LoanRunner::read_ahead(const std::vector<const store::Row*>& msp_rows) {
  if (!reads_ahead_) return false;
  store::RunData::ReadAhead ahead;
  try {
    for (const store::Row* row : msp_rows) {
      LoadedLoan loan;
      if (loader_.load(*row, loan)) continue;  // rejected: the module never runs
      // As the installment step asks them (O_SLDMSP, SumarPendiente).
      ahead.balances.emplace_back(clip(loan.msp.N_Prestamo.view()), clip(loan.cmp->Cpt_Cuota.view()));
      ahead.statements.emplace_back(clip(deduction::ledger_statement(loan.msp)));
    }
  } catch (const store::StoreError&) {
    // Reading the loan type failed: the loan meets it again when it runs,
    // and is reported then, as it would be without the read-ahead.
    return true;
  }
  // A false answer sticks: later calls return at once without loading anything.
  reads_ahead_ = run_data_.prefetch(ahead);
  return reads_ahead_;
}

}  // namespace zarvo::payroll
