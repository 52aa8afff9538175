// The run journal: one RUNS row per `zarvo run`, appended as "started"
// before the first loan and rewritten with the final status, counts,
// totals and output digest when the run ends. A run killed hard (SIGKILL,
// a crash, the machine going down) leaves its row at "started", with the
// process id and host that ran it so that a reader can tell.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run/payroll_run.h"
#include "zarvo/run_options.h"
#include "store/admin.h"
#include "store/run_data.h"

namespace zarvo::payroll {

// What a run ended as, in RUNS.STATUS.
enum class RunStatus {
  Started,      // still running, or killed before it could say
  Completed,    // every loan ran, was rejected or failed: the counts say which
  Failed,       // ended at a failure, the output incomplete
  Interrupted,  // ended by SIGINT or SIGTERM
  // Ran whole, but its period was closed while it ran, so its
  // entries repeat deductions that close took; no close takes it.
  PeriodClosed,
};
std::string_view status_text(RunStatus status);

// One RUNS row, as read back.
struct RunRecord {
  std::int64_t id = 0;
  std::string period, payroll_type;
  std::string started, ended;  // UTC 'YYYY-MM-DDTHH:MM:SSZ'; ended "" while running
  std::string status;
  std::int64_t pid = 0;
  std::string host;
  std::int64_t loans_asked = 0;  // loans named by --loan; 0: every loan
  std::int64_t loans_run = 0, loans_nothing_to_deduct = 0, loans_rejected = 0, loans_failed = 0,
               loans_ledger_failed = 0, entries = 0;
  std::string totals;         // JSON, see totals_json()
  std::string output_sha256;  // "" when the output was not written whole
  std::string version;
  std::string shard;  // "K/N" of a --shard run; "" for every loan of the period
  // The period's dates and the payroll type's DIAS_PERIODO the run used;
  // none in a row journaled before they were kept.
  std::optional<CPR> cpr;
  std::optional<double> dias_periodo;
};

// Whether two runs' loans can meet: a whole run meets every run, shards of
// the same count meet only when they are the same shard, shards of
// different counts may share loans. "" is the whole period.
bool shards_overlap(std::string_view a, std::string_view b);

// Every run of the store, in ID order.
std::vector<RunRecord> read_runs(store::RunData& store);

// The per-concept totals as RUNS.TOTALS and the report keep them:
// {"CUO":{"entries":2,"total":150.5}}, amounts as plain decimals. Texts
// that are not valid UTF-8 cannot go into JSON unchanged: std::runtime_error.
std::string totals_json(const RunSummary& summary);

// The current time, UTC, as RUNS keeps it.
std::string utc_now();

// The journal row of one run. It keeps no connection: the row is finished
// once the run's own connections are closed (on SQLite the last one to
// close puts the file back in its journal mode). Not safe across threads.
class RunJournal {
 public:
  // Appends the row as "started" for `options` to `store`, with the period
  // `cpr` and the payroll type `tnm` the run reads. Throws
  // store::StoreError.
  RunJournal(store::Admin& store, const RunOptions& options, const CPR& cpr, const TNM& tnm);
  std::int64_t id() const { return record_.id; }
  const RunRecord& record() const { return record_; }
  // Rewrites the row in `store` with its final `status`, the counts
  // and totals of `summary` and the output's digest ("" for none), if it
  // is still this run's row: "started", with this run's period, payroll
  // type, start time, process id and host. False, with nothing written,
  // when it is not (another run finished it, or another store was put in
  // place of this one meanwhile). Throws store::StoreError; the row then
  // stays "started".
  bool finish(store::Admin& store, RunStatus status, const RunSummary& summary,
              const std::string& output_sha256);
  // Rewrites the row in `store`, still "started", with the digest of the
  // output about to be put in place under its name, so that a run killed
  // between that and finish() leaves a row that shows its output whole
  // (zarvo close --recover closes it). False, with nothing written, when
  // the row is no longer this run's, as for finish(). Throws
  // store::StoreError.
  bool journal_output(store::Admin& store, const std::string& output_sha256);
  // Whether `store` still holds this run's row as finish() requires it.
  // Throws store::StoreError.
  bool still_in(store::RunData& store) const;

 private:
  RunRecord record_;
};

// Whether the process of a row still at "started" is gone from this host:
// then it was killed before it could say how it ended. False on another
// host, where there is no telling (and a live process id proves nothing
// either way, ids being reused).
bool process_gone(const RunRecord& run);

// The completed runs of `period` on `payroll_type`, for the warning that a
// period is run again.
std::vector<RunRecord> completed_runs(store::RunData& store, std::string_view period,
                                      std::string_view payroll_type);

}  // namespace zarvo::payroll
