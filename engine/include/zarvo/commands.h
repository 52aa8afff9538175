// The runner's commands, callable from tests as from main(): each returns
// the process exit status (see README, "Exit status").
#pragma once

#include <string>

#include "zarvo/api.h"
#include "zarvo/run_options.h"

namespace zarvo::payroll {

enum ExitStatus : int {
  kExitOk = 0,
  kExitUsage = 1,        // bad command line
  kExitCannotStart = 2,  // no store, no schema, unknown period / payroll type / loan
  kExitLoansNotRun = 3,  // the run completed, but some loans were rejected or failed
  kExitEnded = 4,        // the run was ended at a failed ledger statement: output incomplete
  kExitOutput = 5,       // the output could not be written
};

// Creates the schema in `db` (what it lacks of it). A SQLite file that holds
// tables of another application is refused, naming them, unless `force`.
ZARVO_ENGINE_API int init_command(const std::string& db, bool force = false);
// Runs a period; journals it in RUNS and, with options.report, writes the
// run's report whatever its end.
ZARVO_ENGINE_API int run_command(const RunOptions& options);
// How runs and closes list a journal: a table for people (the default),
// or every column for programs, tab-separated or as a JSON array.
enum class ListFormat { Table, Tsv, Json };

// Lists the run journal of `db` on stdout, oldest run first; the table
// shows with each run the close that took it.
ZARVO_ENGINE_API int runs_command(const std::string& db, ListFormat format = ListFormat::Table);
// Lists the close journal of `db` on stdout, oldest close first.
ZARVO_ENGINE_API int closes_command(const std::string& db, ListFormat format = ListFormat::Table);
// Builds a sample store at `db` (replacing one made by an earlier demo) and
// runs a period on it, once with each interest method.
ZARVO_ENGINE_API int demo_command(const std::string& db, std::size_t loans, std::size_t threads);

}  // namespace zarvo::payroll
