// How the runner answers the stop message of a failed ledger statement,
// and where the statement goes when the user continues (--on-sql-error).
#pragma once

#include <atomic>
#include <cstddef>

#include "zarvo/run_options.h"

namespace zarvo::payroll {

// Installs the stop-message and clipboard handlers for the lifetime of the
// object. A choice to end sets `ended`, and every later stop message ends
// too. Prompts (Ask) come one at a time, whatever the number of threads;
// without a terminal to ask on, Ask behaves as Stop. Every message, prompt
// and printed statement names the loan in the calling thread's MSP buffer.
// How many stop messages the calling thread was told to continue at since
// the last call: the loan it ran went on without its ledger rows.
std::size_t take_continued_statements();

class ScopedSqlErrorPolicy {
 public:
  ScopedSqlErrorPolicy(SqlErrorPolicy policy, std::atomic<bool>& ended);
  ~ScopedSqlErrorPolicy();
  ScopedSqlErrorPolicy(const ScopedSqlErrorPolicy&) = delete;
  ScopedSqlErrorPolicy& operator=(const ScopedSqlErrorPolicy&) = delete;
};

}  // namespace zarvo::payroll
