// A whole payroll period: every loan (or the loans asked for) run on a pool
// of worker threads, each with its own store connection and its own record
// buffers. Outcomes reach the sink in N_PRESTAMO order whatever the number
// of threads, as soon as every earlier loan is done, so memory stays flat
// however many loans there are.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "load/loan_source.h"
#include "load/run_start.h"
#include "output/loan_outcome.h"
#include "records/records.h"
#include "store/store.h"
#include "zarvo/period_run.h"
#include "zarvo/run_options.h"

namespace zarvo::payroll {

// A run that started and could not finish: the store failed as a whole
// (store::StoreUnavailable) while loans ran, or the next loans could not be
// read. The loans before `unfinished` reached the sink; those listed did
// not, and when `unread` is set neither did any loan after them.
class StoreFailedDuringRun : public std::runtime_error {
 public:
  StoreFailedDuringRun(const std::string& why, std::vector<std::string> unfinished_loans,
                       std::string last_written_loan, bool loans_unread)
      : std::runtime_error(why),
        unfinished(std::move(unfinished_loans)),
        last_written(std::move(last_written_loan)),
        unread(loans_unread) {}
  std::vector<std::string> unfinished;  // N_PRESTAMO, in loan order
  std::string last_written;             // the last loan the sink got; "" for none
  bool unread = false;
};

// The run's counts and totals: one type with the API's.
using zarvo::ConceptTotal;
using zarvo::RunSummary;

// Receives every loan's outcome, in loan order, on the calling thread.
using OutcomeSink = std::function<void(const LoanOutcome&)>;
// Told how many loans are done (and of how many, 0 when not known yet).
using ProgressSink = std::function<void(std::size_t done, std::size_t total)>;

// Called once the run is checked and before its first loan, with the run's
// own connection and the period and payroll type it runs on; answers the
// RUNS.ID that the run's trace lines carry.
using StartSink =
    std::function<std::optional<std::int64_t>(store::Connection& connection, const CPR& cpr, const TNM& tnm)>;

// Every loan a run of `loans` (every loan when empty) goes through, read as
// the run reads them: first each loan the paging passes over, as the
// outcome the run reports for it, then every MSP row in N_PRESTAMO order,
// a page at a time (memory stays flat). Error(CannotStart) for a listed loan that is
// not stored; store::StoreError when the store fails.
void for_each_loan(store::Connection& connection, const std::vector<std::string>& loans,
                   const std::function<void(LoanOutcome)>& unpageable,
                   const std::function<void(const store::Row&)>& each);

// Runs the period. Throws Error(CannotStart) (or store::StoreError) before any loan
// runs when the run cannot start, and StoreFailedDuringRun once loans ran.
RunSummary run_payroll(const RunOptions& options, const OutcomeSink& sink, const ProgressSink& progress = {},
                       const StartSink& started = {});

}  // namespace zarvo::payroll
