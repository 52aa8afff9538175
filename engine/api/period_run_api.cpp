// Store::run_period: the API's run over run_payroll(), with the engine's
// exceptions turned into zarvo::Error and the caller's own exceptions let
// through as they were thrown.
#include <atomic>
#include <exception>
#include <fmt/core.h>

#include "journal/close_journal.h"
#include "run/loan_result.h"
#include "text/message_text.h"
#include "run/payroll_run.h"
#include "records/number_rules.h"
#include "api/store_handle.h"

namespace zarvo {
namespace {

// Carries an exception of the caller's callback through run_payroll(),
// which lets every exception through after stopping its workers.
struct CallbackThrew {
  std::exception_ptr thrown;
};

// A period whose run was closed is paid: running it again would post its
// deductions a second time, so it takes `force`, as zarvo run's --force.
void refuse_if_closed(store::Connection& connection, const RunRequest& request) {
  if (request.force) return;
  const auto closes = payroll::closes_in_force(connection, request.period, request.payroll_type, "");
  if (closes.empty()) return;
  const payroll::CloseRecord& last = closes.back();
  throw payroll::RunError(fmt::format(
      "period {} on payroll type {} is closed (run {}, close {} of {}); its deductions were taken: "
      "RunRequest::force runs it again, or undo the close with zarvo close --undo {}",
      payroll::shown_value(request.period), payroll::shown_value(request.payroll_type), last.run_id, last.id,
      payroll::printable(last.closed_at), last.id));
}

RunSummary summary_of(const payroll::RunSummary& s) {
  RunSummary summary;
  summary.loans_run = s.loans_run;
  summary.loans_nothing_to_deduct = s.loans_nothing_to_deduct;
  summary.loans_not_run = s.loans_rejected;
  summary.loans_failed = s.loans_failed;
  summary.loans_ledger_failed = s.loans_ledger_failed;
  summary.entries = s.entries;
  for (const auto& [code, total] : s.per_concept) summary.per_concept[code] = {total.entries, total.total};
  summary.ended = s.ended;
  summary.seconds = s.seconds;
  return summary;
}

}  // namespace

std::string amount_text(double value) { return render_real(value); }

RunSummary Store::run_period(const RunRequest& request, const LoanSink& on_loan) {
  const Impl& impl = payroll::held(impl_);
  if (impl.access != Access::ReadWrite)
    throw Error(
        ErrorKind::InvalidRequest,
        "a period run writes the store (trace lines, derived installments): open it with Access::ReadWrite");
  if (request.period.empty() || request.payroll_type.empty())
    throw Error(ErrorKind::InvalidRequest, "a period run needs a period and a payroll type");
  if (request.threads > 1024)
    throw Error(ErrorKind::InvalidRequest, "a period run takes at most 1024 threads");

  std::atomic<int> stop{0};
  payroll::RunOptions options;
  options.db = impl.location;
  options.period = request.period;
  options.payroll_type = request.payroll_type;
  options.threads = request.threads;
  options.loans = request.loans;
  options.on_sql_error = request.on_ledger_failure == OnLedgerFailure::Continue
                             ? payroll::SqlErrorPolicy::Continue
                             : payroll::SqlErrorPolicy::Stop;
  options.interrupted = &stop;

  std::size_t delivered = 0;
  const payroll::EngineTurn turn;
  try {
    const payroll::RunSummary summary = payroll::run_payroll(
        options,
        [&](const payroll::LoanOutcome& outcome) {
          try {
            if (on_loan) on_loan(payroll::loan_result(outcome));
          } catch (...) {
            throw CallbackThrew{std::current_exception()};
          }
          ++delivered;
        },
        [&](std::size_t done, std::size_t total) {
          try {
            if (request.progress && !request.progress(done, total)) stop = 1;
          } catch (...) {
            throw CallbackThrew{std::current_exception()};
          }
        },
        [&](store::Connection& connection, const CPR&, const TNM&) -> std::optional<std::int64_t> {
          refuse_if_closed(connection, request);
          return std::nullopt;  // not journaled: trace lines carry no run
        });
    return summary_of(summary);
  } catch (const CallbackThrew& e) {
    std::rethrow_exception(e.thrown);
  } catch (const payroll::RunInterrupted& e) {
    throw Error(ErrorKind::StoreFailed, e.what(), e.unfinished, e.unread);
  } catch (const payroll::RunError& e) {
    throw Error(ErrorKind::CannotStart, e.what());
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    throw Error(delivered == 0 ? ErrorKind::CannotStart : ErrorKind::StoreFailed, e.what());
  }
}

}  // namespace zarvo
