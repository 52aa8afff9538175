// The runner's commands, callable from tests as from main(): each returns
// the process exit status (see README, "Exit status").
#pragma once

#include <string>

#include "zarvo/api.h"
#include "zarvo/journal_lists.h"
#include "zarvo/run_options.h"

namespace zarvo::payroll {

enum ExitStatus : int {
  kExitOk = 0,
  kExitUsage = 1,        // bad command line
  kExitCannotStart = 2,  // no store, no schema, unknown period / payroll type / loan
  kExitInPart = 3,       // done in part: some loans rejected or failed, problems found
  kExitEnded = 4,        // the run was ended at a failed ledger statement: output incomplete
  kExitOutput = 5,       // the output could not be written
};

// Creates the schema in `db` (what it lacks of it) and answers the store's
// name for messages. A SQLite file that holds tables of another
// application is refused, naming them, unless `force`. Throws
// zarvo::Error(CannotStart) when the store cannot be opened or made, or
// the schema cannot be made.
ZARVO_ENGINE_API std::string init_store(const std::string& db, bool force = false);
// Runs a period; journals it in RUNS and, with options.report, writes the
// run's report whatever its end.
ZARVO_ENGINE_API int run_command(const RunOptions& options);
// Builds a sample store at `db` (replacing one made by an earlier demo) and
// runs a period on it, once with each interest method.
ZARVO_ENGINE_API int demo_command(const std::string& db, std::size_t loans, std::size_t threads);

}  // namespace zarvo::payroll
