// Store::run_period: the API's run over run_payroll(), journaled in RUNS
// as zarvo run journals its runs (with the digest of the CSV zarvo run
// would write, so that a close can take it), with the engine's exceptions
// turned into zarvo::Error and the caller's own exceptions let through as
// they were thrown.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <memory>
#include <fmt/core.h>

#include "journal/close_journal.h"
#include "run/loan_result.h"
#include "text/message_text.h"
#include "output/entry_writer.h"
#include "output/output_digest.h"
#include "run/payroll_run.h"
#include "journal/run_journal.h"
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
  throw Error(
      ErrorKind::CannotStart,
      fmt::format(
          "period {} on payroll type {} is closed (run {}, close {} of {}); its deductions were taken: "
          "RunRequest::force runs it again, or undo the close with zarvo close --undo {}",
          payroll::shown_value(request.period), payroll::shown_value(request.payroll_type), last.run_id,
          last.id, payroll::printable(last.closed_at), last.id));
}

// The SHA-256 of the CSV zarvo run writes for the loans handed to it, as
// the journal keeps it for the close that checks its entries file.
class CsvDigest {
 public:
  CsvDigest() : sink_(std::fopen("/dev/null", "w")) {
    if (!sink_) throw std::runtime_error("cannot open /dev/null for the output's digest");
    digest_ = std::make_unique<payroll::OutputDigest>(sink_);
    writer_ = payroll::make_entry_writer(payroll::OutputFormat::Csv, digest_->stream());
  }
  ~CsvDigest() {
    writer_.reset();
    digest_.reset();
    std::fclose(sink_);
  }
  CsvDigest(const CsvDigest&) = delete;
  CsvDigest& operator=(const CsvDigest&) = delete;

  void loan(const payroll::LoanOutcome& outcome) {
    if (outcome.status == payroll::LoanOutcome::Status::Ran) writer_->loan(outcome);
  }
  std::string finish() {
    writer_->finish();
    return digest_->hex();
  }

 private:
  std::FILE* sink_;
  std::unique_ptr<payroll::OutputDigest> digest_;
  std::unique_ptr<payroll::EntryWriter> writer_;
};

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
  std::unique_ptr<payroll::RunJournal> journal;
  std::vector<std::int64_t> closes_at_start;
  CsvDigest digest;
  RunSummary summary;
  try {
    summary = payroll::run_payroll(
        options,
        [&](const payroll::LoanOutcome& outcome) {
          digest.loan(outcome);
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
        [&](store::Connection& connection, const CPR& cpr, const TNM& tnm) -> std::optional<std::int64_t> {
          refuse_if_closed(connection, request);
          for (const payroll::CloseRecord& close :
               payroll::closes_in_force(connection, request.period, request.payroll_type, ""))
            closes_at_start.push_back(close.id);
          journal = std::make_unique<payroll::RunJournal>(connection, options, cpr, tnm);
          return journal->id();
        });
  } catch (...) {
    // The row says the run failed, as zarvo run's does; what went wrong is
    // what the caller hears.
    if (journal) {
      try {
        journal->finish(*impl.connection, payroll::RunStatus::Failed, summary, "");
      } catch (const std::exception&) {
        // The row stays "started"; the failure that ended the run is told.
      }
    }
    try {
      throw;
    } catch (const CallbackThrew& e) {
      std::rethrow_exception(e.thrown);
    } catch (const payroll::StoreFailedDuringRun& e) {
      throw Error(ErrorKind::StoreFailed, e.what(), e.unfinished, e.unread);
    } catch (const Error& e) {
      // The run's refusals to start keep their kind; any other error is
      // told as for any exception below.
      throw Error(e.kind() == ErrorKind::CannotStart || delivered == 0 ? ErrorKind::CannotStart
                                                                       : ErrorKind::StoreFailed,
                  e.what());
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception& e) {
      throw Error(delivered == 0 ? ErrorKind::CannotStart : ErrorKind::StoreFailed, e.what());
    }
  }
  RunSummary result = summary;
  if (!journal) return result;
  result.run_id = journal->id();
  payroll::RunStatus status = payroll::RunStatus::Failed;
  try {
    if (!summary.ended) {
      result.entries_sha256 = digest.finish();
      status = payroll::RunStatus::Completed;
      // A close of the period that came while the run went makes its
      // entries repeat deductions taken: no close may take this run.
      for (const payroll::CloseRecord& close :
           payroll::closes_in_force(*impl.connection, request.period, request.payroll_type, ""))
        if (std::find(closes_at_start.begin(), closes_at_start.end(), close.id) == closes_at_start.end())
          status = payroll::RunStatus::PeriodClosed;
    }
    if (!journal->finish(*impl.connection, status, summary, result.entries_sha256))
      throw std::runtime_error(fmt::format("row {} is no longer this run's", journal->id()));
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    throw Error(ErrorKind::OutputFailed,
                fmt::format("the run journal could not be updated, run {} stays \"started\": {}",
                            journal->id(), e.what()));
  }
  result.closable = status == payroll::RunStatus::Completed && closes_at_start.empty();
  return result;
}

}  // namespace zarvo
