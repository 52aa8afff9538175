// A payroll period run through the API: what is asked (RunRequest), what
// each loan gave (LoanResult, with its entries) and the run as a whole
// (RunSummary). All of them are plain values the caller owns; nothing in
// them points into the library. See Store::run_period().
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "zarvo/api.h"
#include "zarvo/shard.h"

namespace zarvo {

// What a run does when a loan's ledger statement (its pending LIB rows)
// fails.
enum class OnLedgerFailure {
  Stop,      // end the run there: RunSummary::ended, later loans not run
  Continue,  // run the loan without its pending rows and go on
             // (LoanResult::ledger_statement_failed)
};

// Told, on the calling thread, how many loans are done and of how many (0
// while the total is not known yet). Return false to end the run: no loan
// starts once the run has seen it (within 50 ms); loans under way finish
// and are delivered, and the run returns with RunSummary::ended set.
using ProgressCallback = std::function<bool(std::size_t done, std::size_t total)>;

struct RunRequest {
  std::string period;        // CPR.CODIGO
  std::string payroll_type;  // TNM.CODIGO
  std::size_t threads = 0;   // worker threads, each with its own connection; 0: one per core; at most 1024
  std::vector<std::string> loans;  // only these N_PRESTAMO; empty: every loan
  OnLedgerFailure on_ledger_failure = OnLedgerFailure::Stop;
  ProgressCallback progress;  // may be empty
  bool force = false;         // run a period that has a closed run again
};

// One posting of GLO:TAB_N: the texts exactly as zarvo run writes them
// (CONCEPTO keeps its blanks to four characters), the amount as computed
// (never NaN or infinity).
struct Entry {
  std::string employee;      // MSP.EMPLEADO
  std::string loan;          // MSP.N_PRESTAMO
  std::string concept_code;  // the concept code, blanks kept
  double amount = 0;
};

enum class LoanStatus {
  Ran,       // the run completed; `entries` are its postings (maybe none)
  Rejected,  // a stored value does not fit its field: the loan was not run
  Failed,    // the run of the loan could not complete; no entry of it stands
};

struct LoanResult {
  std::string loan;      // N_PRESTAMO, as stored
  std::string employee;  // EMPLEADO; empty when the loan's record did not load
  LoanStatus status = LoanStatus::Ran;
  // Rejected: the field that does not fit ("MSP.EMPLEADO"); empty for a
  // loan number the paging passes over, and for Ran and Failed.
  std::string field;
  // Failed: the step that failed ("O_SLDMSP", "posting", "deduction run",
  // ...); Rejected: the reading that refused the value ("reading
  // MSP.EMPLEADO"), when one did; Ran: empty.
  std::string step;
  // Rejected: why the value does not fit; Failed: the whole message.
  std::string reason;
  std::string value;    // Rejected: the value as stored
  std::string message;  // Rejected and Failed: the message zarvo run prints
  // Ran without an entry (and with a ledger statement that ran): why
  // nothing was deducted.
  std::string nothing_to_deduct;
  // Ran, but its ledger statement failed (OnLedgerFailure::Continue): its
  // entries may deduct more than is due.
  bool ledger_statement_failed = false;
  std::optional<double> balance;  // the installment concept's balance the run read
  std::vector<Entry> entries;     // in posting order
};

// Receives each loan's result, in N_PRESTAMO order, on the calling thread.
// An exception it throws ends the run (the workers are stopped first) and
// propagates from run_period() as it is.
using LoanSink = std::function<void(const LoanResult& loan)>;

struct ConceptTotal {
  std::size_t entries = 0;
  double total = 0;
};

struct RunSummary {
  std::size_t loans_run = 0;
  std::size_t loans_nothing_to_deduct = 0;  // ran and posted no entry (in loans_run)
  std::size_t loans_rejected = 0;
  std::size_t loans_failed = 0;
  std::size_t loans_ledger_failed = 0;  // ran with a failed ledger statement (not in loans_run)
  std::size_t entries = 0;
  std::map<std::string, ConceptTotal> per_concept;  // by concept code, blanks removed
  payroll::Shard shard;                             // the part of the period the run was
  // The run ended before every loan ran: a ledger statement failed under
  // OnLedgerFailure::Stop, the progress callback returned false, or (for
  // zarvo run) a signal came. The loans delivered stand; the rest were not
  // run.
  bool ended = false;
  double seconds = 0;  // wall-clock time of the run
  // The run's row in the run journal (RUNS.ID), as zarvo runs lists it; 0
  // when the run did not start.
  std::int64_t run_id = 0;
  // The SHA-256 of the CSV zarvo run writes for these entries (no byte
  // order mark; for zarvo run, of its output as written), as journaled: `zarvo close --run RUN_ID --entries
  // FILE` takes FILE with these bytes. Empty when the run ended early.
  std::string entries_sha256;
  // A close can take the run: it completed, its period had no close in
  // force when it started, and none came while it ran.
  bool closable = false;
};

// An amount as zarvo run's CSV and JSON write it: the shortest plain
// decimal text (never an exponent) that reads back as the same double.
ZARVO_ENGINE_API std::string amount_text(double value);

}  // namespace zarvo
