// The runner's commands as typed functions: init, run and the demo's
// store. Each returns what it did and throws zarvo::Error; none prints.
// What a run has to say while it goes (a loan not run, a warning, the
// progress) reaches the caller through RunEvents, in the order `zarvo run`
// tells it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "zarvo/api.h"
#include "zarvo/error.h"
#include "zarvo/journal_lists.h"
#include "zarvo/period_run.h"
#include "zarvo/run_options.h"

namespace zarvo::payroll {

// Creates the schema in `db` (what it lacks of it) and answers the store's
// name for messages. A SQLite file that holds tables of another
// application is refused, naming them, unless `force`. Throws
// zarvo::Error(CannotStart) when the store cannot be opened or made, or
// the schema cannot be made.
ZARVO_ENGINE_API std::string init_store(const std::string& db, bool force = false);

// How a run that threw nothing ended.
enum class RunEnd {
  Complete,     // every loan ran, was rejected or failed (the summary counts them)
  Ended,        // ended before every loan ran (a failed ledger statement): output incomplete
  Interrupted,  // a signal ended it (RunResult::signal); output incomplete
};

// Something a run tells while it goes, as a sentence ("loan P1 not run:
// ..."); the caller shows it, `zarvo run` as "zarvo: " and the text.
struct RunNotice {
  enum class Kind {
    LoanRejected,     // a loan not run: a stored value does not fit
    LoanFailed,       // a loan that could not complete
    LedgerFailed,     // a loan that ran with a failed ledger statement
    RanBefore,        // the period already has a completed run
    ForcedPastClose,  // force: the period is closed, its deductions are repeated
    ClosedMeanwhile,  // the period was closed while the run went
    Ending,           // how an ended or interrupted run left its output
    EntriesWritten,   // the output file is in place
    ReportWritten,    // the report file is in place
    AfterTheRun,      // a report or journal row that could not be finished
  };
  Kind kind;
  std::string text;
};

// What a run hears of its caller and tells it, each on the calling thread;
// any may be empty.
struct RunEvents {
  std::function<void(const RunNotice&)> notice;
  // How many loans are done, of how many (0 while not known).
  std::function<void(std::size_t done, std::size_t total)> progress;
  // The run's counts and totals, once the loans are done; `partial` when
  // it ended before every loan ran (they count only the loans before).
  std::function<void(const RunSummary& summary, bool partial)> summary;
  // The exit status the report (--report) records for the run's end: the
  // error it throws, or none and how it ended. Empty: the report records 0.
  std::function<int(const Error* failure, RunEnd end, int signal, bool in_part)> exit_status;
};

// What a run that threw nothing leaves.
struct RunResult {
  RunEnd end = RunEnd::Complete;
  int signal = 0;  // Interrupted: the signal's number
  // Complete, but a loan was rejected or failed or ran with a failed ledger
  // statement, or the period was closed while it ran.
  bool in_part = false;
  // Its run_id, entries_sha256 (of the output as written) and closable as
  // the journal row has them.
  RunSummary summary;
  // The status the journal row holds ("completed", "failed", ...); empty
  // when the row could not be finished.
  std::string journaled_as;
  // For the close that takes the run, as words of a shell command line:
  // the store (a URL's password masked), and the file the entries went to
  // (--output, or the file standard output went to; "FILE" when neither
  // is known).
  std::string store_word;
  std::string entries_file;
};

// Runs a period; journals it in RUNS and, with options.report, writes the
// run's report whatever its end. Throws zarvo::Error when the run could
// not start or failed; what followed the failure (the report, the journal
// row) is in the error's notes, in order. A run ended early returns.
ZARVO_ENGINE_API RunResult run_entries(const RunOptions& options, const RunEvents& events);

// The demo's period and payroll type.
ZARVO_ENGINE_API extern const char* const kDemoRunPeriod;
ZARVO_ENGINE_API extern const char* const kDemoRunPayrollType;

// Whether the demo may make its store at `db`: throws Error(InvalidRequest)
// for a URL (the demo writes only to a file it can check first) and
// Error(CannotStart) for a file that holds no store an earlier demo made.
ZARVO_ENGINE_API void check_demo_path(const std::string& db);

// Builds a sample store at `db` with `loans` loans and the interest
// method `method` ("N" normal, "D" days), replacing the file there (see
// check_demo_path()). Throws Error(CannotStart) when it cannot be made.
ZARVO_ENGINE_API void make_demo_store(const std::string& db, std::size_t loans, const std::string& method);

}  // namespace zarvo::payroll
