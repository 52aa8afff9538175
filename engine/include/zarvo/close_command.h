// zarvo close: the payroll confirms that a completed run's deductions were
// taken, and the close rules (close_rules.h) move each loan forward: the
// installment off its balance, the last deduction and last interest dates
// to the period's. All of it happens in one transaction together with the
// CLOSES row and the CLOSE_CHANGES rows that record every value before
// and after, so a close is whole or not there at all; --undo puts the
// before values back.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "zarvo/api.h"

namespace zarvo::payroll {

struct CloseOptions {
  std::string db;        // SQLite path or postgresql:// URL
  std::int64_t run = 0;  // RUNS.ID of the run to close
  // The run's output file: its SHA-256 must be the one the run journaled.
  std::string entries;
  // Close although the period has a closed run, or a loan's dates were
  // moved past the period since the run; each such case is told.
  bool force = false;
  // Close a run journaled as "started" whose process is gone from this
  // host, when it journaled its output's digest before it was killed.
  bool recover = false;
  std::int64_t undo = 0;  // CLOSES.ID to undo instead of closing; 0: none
  // Set by a signal handler (see interruption.h): seen between batches and
  // before the commit, it rolls the close back. Null: none is watched.
  const std::atomic<int>* interrupted = nullptr;
  // Told loans (changes, for an undo) done so far, with 0 for a total not
  // known; may be empty.
  std::function<void(std::size_t done, std::size_t total)> progress;
  // Told what --force or --recover let through, and which period values a
  // close applies when they differ from those stored, as a sentence; may
  // be empty.
  std::function<void(const std::string& text)> notice;
};

// What a close (or an undo) did.
struct CloseOutcome {
  bool undone = false;                             // options.undo was undone
  std::int64_t close_id = 0;                       // CLOSES.ID of the close made or undone
  std::int64_t run_id = 0;                         // RUNS.ID of the run it took
  std::size_t loans = 0, balances = 0, dates = 0;  // a close: loans closed, balances reduced, dates moved
};

// Closes `options.run` (or undoes `options.undo`), whole or not at all.
// Throws zarvo::Error, and then nothing changed: CannotStart for no store
// or schema, no such run or close; Refused (the run is not completed nor,
// with --recover, killed after journaling its output's digest, the entries
// are not its output, it is closed already, its period is closed, a loan's
// values changed or cannot be told apart from another's, a later close);
// StoreFailed when the store failed; Interrupted when `options.interrupted`
// was set before the commit. What --force lets through is told to options.notice.
// Memory does not grow with the number of loans.
ZARVO_ENGINE_API CloseOutcome close_or_undo(const CloseOptions& options);

}  // namespace zarvo::payroll
