// The report of one run (--report FILE.json): what ran, what did not and
// why, kept as JSON. The file is checked and opened before any loan runs,
// as --output is, and appears whole under its name only when written
// (FILE.XXXXXX.partial until then); it is written whatever the run's end,
// failures included. Not safe across threads.
//
// {"period","payroll_type","store" (password masked),"version","run_id",
//  "status","exit_status","started","ended","seconds","error",
//  "loans":{"run","nothing_to_deduct","rejected","failed","ledger_failed"},
//  "entries","totals":{"CUO":{"entries","total"}},
//  "output":{"file","sha256"},
//  "rejected":[{"n_prestamo","empleado","field","value","reason"}],
//  "failed":[{"n_prestamo","empleado","step","reason"}],
//  "nothing_to_deduct":[{"n_prestamo","empleado","reason","balance"}],
//  "unfinished":[N_PRESTAMO...]}
// Amounts are plain decimals as in the entries; texts go out exactly as
// stored, but for a value read cut inside a character, which goes with its
// bytes escaped; any other text that is not valid UTF-8 stops the report
// (JSON cannot carry it unchanged).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "output/entry_writer.h"
#include "output/loan_outcome.h"
#include "run/payroll_run.h"
#include "journal/run_journal.h"
#include "zarvo/run_options.h"

namespace zarvo::payroll {

class RunReport {
 public:
  // Opens `path` for `options`' run. Throws zarvo::Error(InvalidRequest)
  // when it is the store, the file of --output or non-text data; std::runtime_error when
  // it cannot be written.
  RunReport(const std::string& path, const RunOptions& options);

  // Keeps what the report lists of `outcome` (rejected, failed, nothing to
  // deduct).
  void loan(const LoanOutcome& outcome);

  // How the run ended.
  struct Ending {
    RunStatus status = RunStatus::Failed;
    int exit_status = 0;
    std::optional<std::int64_t> run_id;
    std::string started, ended;
    double seconds = 0;
    std::string error;  // why the run failed or could not start; "" for none
    RunSummary summary;
    std::string output_sha256;
    std::vector<std::string> unfinished;  // loans a failing store left without output
  };
  // Writes the report and puts it under its name. Throws
  // std::runtime_error; the file then does not appear.
  void write(const Ending& ending);

 private:
  struct Listed {
    std::string n_prestamo, empleado, a, b, c;
    std::optional<double> balance;
  };
  RunOptions options_;
  OutputFile file_;
  std::vector<Listed> rejected_, failed_, nothing_;
};

}  // namespace zarvo::payroll
