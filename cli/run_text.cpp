// zarvo run and zarvo demo: the engine's run, with what it tells on stderr
// as it goes (the progress bar, a loan not run, the warnings, the summary,
// the close to type once the payroll took the deductions).
#include <fmt/core.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "commands.h"
#include "exit_statuses.h"
#include "zarvo/interruption.h"
#include "zarvo/message_text.h"
#include "zarvo/progress_bar.h"

namespace zarvo::cli {
namespace {

std::string counted(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// `partial`: the run ended before every loan ran, so the counts and
// totals are those of the loans that ran before, not the period's.
void tell_summary(const RunSummary& s, bool partial) {
  using payroll::tell;
  if (partial)
    tell(
        "zarvo: partial totals: the run stopped before every loan ran; these count only the loans before "
        "it\n");
  // Each host of a shared period counts only its own loans.
  if (!s.shard.whole()) tell(fmt::format("zarvo: {} of the period's loans:\n", s.shard.label()));
  tell(fmt::format("zarvo: {} run ({} with nothing to deduct), {} not run, {} failed, {} in {:.2f} s\n",
                   counted(s.loans_run, "loan", "loans"), s.loans_nothing_to_deduct, s.loans_rejected,
                   s.loans_failed, counted(s.entries, "entry", "entries"), s.seconds));
  if (s.loans_ledger_failed > 0)
    tell(fmt::format("zarvo: {} with a failed ledger statement\n",
                     counted(s.loans_ledger_failed, "loan ran", "loans ran")));
  for (const auto& [concept_code, total] : s.per_concept)
    tell(fmt::format("  {:<4}  {:>8} {:<7}  total {:.2f}\n",
                     payroll::printable(concept_code, payroll::kShownValueBytes), total.entries,
                     total.entries == 1 ? "entry" : "entries", total.total));
}

// How a run that threw nothing ends.
Ending ending_of(const payroll::RunResult& result) {
  switch (result.end) {
    case payroll::RunEnd::Interrupted:
      return Ending::Interrupted;
    case payroll::RunEnd::Ended:
      return Ending::StoreFailed;  // ended at a failed ledger statement
    case payroll::RunEnd::Complete:
      break;
  }
  return result.in_part ? Ending::InPart : Ending::Done;
}

// The run's ID once its journal row is finished, and when a close can take
// it, the command that does, as it is to be typed.
void tell_run_id(const payroll::RunResult& result) {
  const RunSummary& s = result.summary;
  if (s.run_id == 0 || result.journaled_as.empty()) return;
  if (!s.closable) {
    payroll::tell(
        fmt::format("zarvo: run {} is journaled as {}; no close takes it\n", s.run_id, result.journaled_as));
    return;
  }
  payroll::tell(fmt::format(
      "zarvo: run {}; once the payroll has taken its deductions, close it with:\n"
      "  zarvo close --db {} --run {} --entries {}\n{}",
      s.run_id, result.store_word, s.run_id, result.entries_file,
      result.entries_file == "FILE" ? "  (FILE: the run's output saved exactly as written)\n" : ""));
}

}  // namespace

int run(const payroll::RunOptions& options, bool progress) {
  payroll::ProgressBar bar(progress);
  const payroll::BarCleared cleared{bar};
  payroll::RunEvents events;
  events.notice = [&](const payroll::RunNotice& notice) {
    bar.finish();
    payroll::tell("zarvo: " + notice.text + "\n");
  };
  events.progress = [&](std::size_t done, std::size_t total) { bar.update(done, total); };
  events.summary = [&](const RunSummary& summary, bool partial) {
    bar.finish();
    tell_summary(summary, partial);
  };
  events.exit_status = [](const Error* failure, payroll::RunEnd end, int signal, bool in_part) {
    if (failure) return exit_status(*failure);
    payroll::RunResult result;
    result.end = end;
    result.in_part = in_part;
    return exit_status(ending_of(result), signal);
  };
  const payroll::RunResult result = payroll::run_entries(options, events);
  bar.finish();
  tell_run_id(result);
  return exit_status(ending_of(result), result.signal);
}

int demo(const std::string& db, std::size_t loans, std::size_t threads) {
  payroll::check_demo_path(db);
  int status = exit_status(Ending::Done);
  for (const char* method : {"N", "D"}) {
    // Each method runs on a fresh store, so both start from the same loans.
    payroll::make_demo_store(db, loans, method);
    const bool normal = method[0] == 'N';
    if (normal)
      payroll::tell(fmt::format("zarvo: demo store with {} written to {}\n", counted(loans, "loan", "loans"),
                                payroll::shown_value(db)));
    payroll::RunOptions options;
    options.db = db;
    options.period = payroll::kDemoRunPeriod;
    options.payroll_type = payroll::kDemoRunPayrollType;
    options.threads = threads;
    options.output = db + (normal ? ".normal.csv" : ".days.csv");
    options.interrupted = &payroll::interruption();
    payroll::tell(fmt::format("zarvo: period {} on payroll type {}, interest method {}:\n", options.period,
                              options.payroll_type, normal ? "normal" : "days"));
    int run_status = 0;
    try {
      run_status = run(options, ::isatty(STDERR_FILENO) != 0);
    } catch (const Error& e) {
      // The other method still runs, as each run is told on its own.
      run_status = told(e);
    }
    if (payroll::interruption().load() != 0) return run_status;
    status = std::max(status, run_status);
  }
  return status;
}

}  // namespace zarvo::cli
