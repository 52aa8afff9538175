// The loans of a run through the ordered window: paged in, run by the
// workers, written in loan order, then counted and handed to the sink.
#pragma once

#include <atomic>
#include <vector>

#include "load/loan_source.h"
#include "output/loan_outcome.h"
#include "run/loan_runner.h"
#include "run/payroll_run.h"
#include "store/store.h"
#include "zarvo/run_options.h"

namespace zarvo::payroll {

// What the run reports for a loan the paging passes over: rejected, its key
// not read.
LoanOutcome unpageable_outcome(const UnpageableLoan& loan);

// Runs the loans of `source` on one worker per connection of `workers`
// (each reading in its snapshot when `snapshot`), commits what they write
// on `writer`, in loan order a batch at a time, and hands every loan to
// `sink` in loan order once its writes are committed; the summary of what
// reached it. StoreFailedDuringRun when the store failed once loans ran; anything
// else thrown leaves after the workers are joined. `ended` is set when the
// run is ended (by the user, a signal or a failure).
RunSummary run_loans(const RunOptions& options, LoanSource& source,
                     const std::vector<store::Connection*>& workers, store::Connection& writer, bool snapshot,
                     const RunContext& context, std::atomic<bool>& ended, const OutcomeSink& sink,
                     const ProgressSink& progress);

}  // namespace zarvo::payroll
