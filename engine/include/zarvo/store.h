// A zarvo store, opened: the handle every period run and explanation goes
// through. A store is a SQLite file or a PostgreSQL database (a
// postgresql:// URL) holding the zarvo schema (`zarvo init` makes it).
//
//   zarvo::Store store = zarvo::Store::open("payroll.db", zarvo::Access::ReadWrite);
//   zarvo::RunSummary summary = store.run_period(request, on_loan);
//
// Ownership: a Store owns its connection and closes it when it is destroyed
// or moved from; it can be moved, not copied. Threads: one Store is used by
// one thread at a time; open one Store per thread to use the API from
// several. Within one process, runs and explanations (of any Store) take
// turns: the deduction module's record buffers and queue are per process,
// so a second call waits until the first returns; one started from inside
// a callback of another (which would wait for itself) is refused with
// Error(InvalidRequest).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "zarvo/api.h"
#include "zarvo/error.h"
#include "zarvo/explanation.h"
#include "zarvo/period_run.h"

namespace zarvo {

enum class Access {
  ReadOnly,   // nothing is written; a PostgreSQL session refuses writes
  ReadWrite,  // a period run writes trace lines and derived installments
};

class ZARVO_ENGINE_API Store {
 public:
  // Opens the store at `location` (a SQLite file path or a postgresql://
  // URL, its scheme in any case), never making one, and checks that it
  // holds every table and column a run uses. A SQLite "file:" URI and
  // ":memory:" are refused. Throws Error(CannotStart) naming what is wrong;
  // no password or other secret of the URL is ever part of the message.
  static Store open(const std::string& location, Access access = Access::ReadOnly);

  Store(Store&&) noexcept;
  Store& operator=(Store&&) noexcept;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store();

  // The location as given to open(), and its access.
  const std::string& location() const;
  Access access() const;
  // The location for messages: a URL's password replaced by "***".
  std::string display_name() const;

  // Runs a period as `zarvo run` does (the same loans, entries and
  // amounts), handing each loan's result to `on_loan` in N_PRESTAMO order,
  // on the calling thread, as soon as every earlier loan is done (memory
  // stays flat whatever the number of loans). The store must be open
  // ReadWrite (else Error(InvalidRequest)). Throws Error(CannotStart)
  // before any loan runs, Error(StoreFailed) once loans ran. A run that
  // ended early (see RunSummary::ended) returns normally. The run is
  // journaled in RUNS as `zarvo run` journals its runs (RunSummary::run_id,
  // with the digest of the CSV zarvo run would write for its entries), so
  // that `zarvo close --run ID --entries FILE` closes it; a journal row
  // that cannot be finished is Error(OutputFailed), once every loan was
  // delivered. A period with a closed run is refused unless
  // `request.force`.
  // Under OnLedgerFailure::Continue each failed ledger statement is told on
  // stderr and its text put on the clipboard, as `zarvo run` does.
  RunSummary run_period(const RunRequest& request, const LoanSink& on_loan);

  // One loan of `period` on `payroll_type` run step by step without writing
  // anything, as `zarvo explain` shows it. Throws Error(CannotStart) for an
  // unknown period, payroll type or loan, and when the store fails (as for
  // a run that delivered no loan: nothing was explained); a loan that
  // cannot be run is an Explanation whose result says why.
  // `on_found`, when given, is called once the period, the payroll type and
  // the loan are known, before the loan runs, with the explanation so far
  // (its loan, period, dates and days, no step yet).
  Explanation explain_loan(const std::string& period, const std::string& payroll_type,
                           const std::string& loan,
                           const std::function<void(const Explanation&)>& on_found = {});

  struct Impl;

 private:
  explicit Store(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zarvo
