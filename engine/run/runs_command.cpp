// zarvo runs: the run journal of a store, one line per run, oldest first.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fmt/core.h>

#include "zarvo/commands.h"
#include "message_text.h"
#include "run/payroll_run.h"
#include "run/run_journal.h"

namespace zarvo::payroll {
namespace {

// The process is looked up only for a run still marked as started. That status equals a known
// constant and is shown as it is; other stored text is escaped.
std::string shown_status(const RunRecord& run) {
  if (run.status == status_text(RunStatus::Started) && process_gone(run))
    return run.status + " (process gone)";
  return printable(run.status, kShownValueBytes);
}

}  // namespace

// The journal is read whole before anything is printed, so a store that cannot be opened or read
// leaves standard output empty and gives kExitCannotStart.
int runs_command(const std::string& db) {
  std::vector<RunRecord> runs;
  try {
    auto connection = open_store(db, store::Access::read_only);
    runs = read_runs(*connection);
  } catch (const std::exception& e) {
    tell("zarvo: {}\n", printable(e.what()));
    return kExitCannotStart;
  }
  // These columns must keep the order of the format arguments below; "not_run" holds the rejected
  // loans. An empty journal still prints this line.
  std::string text =
      "id\tstatus\tperiod\tpayroll_type\tstarted\tended\tloans_asked\trun\tnothing_to_deduct\tnot_"
      "run\tfailed\t"
      "ledger_failed\tentries\ttotals\toutput_sha256\tversion\tpid\thost\tshard\n";
  // Zero loans asked means no list was given: 0 shows as "all", 3 as "3". An empty shard shows as
  // "all" too.
  for (const RunRecord& r : runs)
    text += fmt::format("{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\n", r.id,
                        shown_status(r), printable(r.period, kShownValueBytes),
                        printable(r.payroll_type, kShownValueBytes), printable(r.started), printable(r.ended),
                        r.loans_asked == 0 ? std::string("all") : std::to_string(r.loans_asked), r.loans_run,
                        r.loans_nothing_to_deduct, r.loans_rejected, r.loans_failed, r.loans_ledger_failed,
                        r.entries, printable(r.totals), printable(r.output_sha256), printable(r.version),
                        r.pid, printable(r.host), r.shard.empty() ? std::string("all") : printable(r.shard));
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) return kExitOutput;
  return kExitOk;
}

}  // namespace zarvo::payroll
