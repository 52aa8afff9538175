#include "zarvo/commands.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>
#include <fmt/core.h>

#include "run_command/demo_store.h"
#include "output/entry_writer.h"
#include "run/kill_point.h"
#include "zarvo/interruption.h"
#include "text/message_text.h"
#include "output/output_digest.h"
#include "run/payroll_run.h"
#include "journal/close_journal.h"
#include "journal/run_journal.h"
#include "journal/run_report.h"
#include "store/store.h"
#include "zarvo/error.h"

namespace zarvo::payroll {
namespace {

// The sentence a signal's end of the run ends with.
std::string interruption_text(int signal, bool to_file) {
  return fmt::format("the run was interrupted ({}) before every loan ran; the output is incomplete{}",
                     signal == SIGTERM ? "SIGTERM" : "SIGINT", to_file ? " and was not written" : "");
}

// The loans a run that could not finish left without output, by name, as
// notes of its error.
void note_unfinished(Error& error, const StoreFailedDuringRun& e) {
  std::string loans;
  // Each loan escaped on its own; the list is never cut, so that none is lost.
  for (const std::string& loan : e.unfinished) loans += (loans.empty() ? "" : ", ") + shown_value(loan);
  if (!loans.empty()) error.with_note("loans that did not finish: " + loans);
  if (e.unread) {
    const std::string& last = e.unfinished.empty() ? e.last_written : e.unfinished.back();
    error.with_note(fmt::format("nor any loan after {}: they were never read",
                                last.empty() ? std::string("the first") : shown_value(last)));
  }
}

// A server URL, or a SQLite URI ("file:...") that may name any file: the
// demo writes only to a plain path it can check first.
bool names_a_url(const std::string& db) {
  return db.find("://") != std::string::npos || db.starts_with("file:");
}

// Only a store an earlier demo made is replaced, never a real one.
bool holds_a_demo_store(const std::string& db) {
  try {
    // Read only: a check must not switch a real store's journal mode.
    auto existing = store::open(db, store::Access::read_only);
    return is_demo_store(*existing);
  } catch (const store::StoreError&) {
    return false;
  }
}

void remove_demo_store(const std::string& db) {
  std::error_code ignored;
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(db + suffix, ignored);
}

}  // namespace

namespace {

// "'a', 'b' and 3 more": the first few names of a list that may be long.
std::string some_names(const std::vector<std::string>& names) {
  constexpr std::size_t kShown = 10;
  std::string list;
  const std::size_t shown = std::min(names.size(), kShown);
  for (std::size_t i = 0; i < shown; ++i)
    list += (i == 0 ? "" : i + 1 == shown && shown == names.size() ? " and " : ", ") + shown_value(names[i]);
  if (names.size() > shown) list += " and " + std::to_string(names.size() - shown) + " more";
  return list;
}

}  // namespace

std::string init_store(const std::string& db, bool force) {
  try {
    auto connection = store::open(db, true);
    // Another application's database would get zarvo's tables beside its own.
    if (const auto unrelated = connection->unrelated_tables(); !unrelated.empty() && !force)
      throw Error(ErrorKind::CannotStart,
                  fmt::format("{} is not a zarvo store: it holds {} {} that zarvo does not make; nothing was "
                              "added (init --force adds the zarvo tables beside them)",
                              printable(connection->display_name()),
                              unrelated.size() == 1 ? "the table" : "the tables", some_names(unrelated)));
    connection->create_schema();
    // A table made by hand may lack what create_schema() cannot add to it.
    try {
      require_schema(*connection);
    } catch (const Error& e) {
      throw Error(ErrorKind::CannotStart, printable(e.what()));
    }
    return printable(connection->display_name());
  } catch (const Error&) {
    throw;
  } catch (const std::exception& e) {
    throw Error(ErrorKind::CannotStart, printable(e.what()));
  }
}

namespace {

const char* status_word(LoanOutcome::Status status) {
  switch (status) {
    case LoanOutcome::Status::Rejected:
      return "not run";
    case LoanOutcome::Status::Failed:
      return "failed";
    default:
      return "";
  }
}

// What a run leaves for its journal row, its report and its caller.
struct RunRecording {
  const RunEvents* events = nullptr;
  std::unique_ptr<RunJournal> journal;
  RunSummary summary;
  std::string started = utc_now();
  std::string error;  // why it failed or could not start, for the report
  std::vector<std::string> unfinished;
  std::string output_sha256;                  // of the output as written, once it is whole
  std::vector<std::int64_t> closes_at_start;  // CLOSES.ID of the period's closes in force as it started
  // What the run throws once its report and journal row are done; what
  // they then have to say goes on it as notes, so that it is told in order.
  std::optional<Error> failure;
  RunEnd end = RunEnd::Complete;
  int signal = 0;
  bool in_part = false;

  void say(RunNotice::Kind kind, std::string text) {
    if (failure)
      failure->with_note(std::move(text));
    else if (events->notice)
      events->notice({kind, std::move(text)});
  }
  void fail(Error error) {
    if (!failure) failure = std::move(error);
  }
  // A failure after the loans: it fails a run that was whole, and is told
  // after what ended one that was not.
  void fail_after(const std::string& text) {
    if (!failure && end == RunEnd::Complete)
      fail(Error(ErrorKind::OutputFailed, text));
    else
      say(RunNotice::Kind::AfterTheRun, text);
  }
  void interrupt(int by, bool to_file) {
    end = RunEnd::Interrupted;
    signal = by;
    say(RunNotice::Kind::Ending, interruption_text(by, to_file));
  }
  void tell_summary(bool partial) const {
    if (events->summary) events->summary(summary, partial);
  }
};

// The closes in force for the run's period and shard.
std::vector<CloseRecord> period_closes(store::RunData& store, const RunOptions& options) {
  return closes_in_force(store, options.period, options.payroll_type,
                         options.shard.whole() ? "" : options.shard.text());
}

// Says so when the run's period was closed while it ran: its entries then
// repeat deductions that close took. True when it was.
bool warn_if_closed_meanwhile(store::RunData& store, const RunOptions& options, RunRecording& rec) {
  std::vector<CloseRecord> closes = period_closes(store, options);
  std::erase_if(closes, [&](const CloseRecord& close) {
    return std::find(rec.closes_at_start.begin(), rec.closes_at_start.end(), close.id) !=
           rec.closes_at_start.end();
  });
  if (closes.empty()) return false;
  const CloseRecord& close = closes.back();
  rec.say(
      RunNotice::Kind::ClosedMeanwhile,
      fmt::format("warning: period {} on payroll type {} was closed while the run went (run {}, close {} of "
                  "{}); its entries repeat deductions that close took: do not pay them; run {} is journaled "
                  "as {}, which no close takes",
                  shown_value(options.period), shown_value(options.payroll_type), close.run_id, close.id,
                  printable(close.closed_at), rec.journal->id(), status_text(RunStatus::PeriodClosed)));
  return true;
}

// What the journal row of run `id` holds now, for the message that it is
// no longer this run's.
std::string row_now(store::RunData& store, std::int64_t id) {
  try {
    for (const RunRecord& run : read_runs(store))
      if (run.id == id)
        return fmt::format("it is now a {} run of period {} on payroll type {}, started {} by process {}",
                           printable(run.status), shown_value(run.period), shown_value(run.payroll_type),
                           printable(run.started), run.pid);
    return "the store has no such row now";
  } catch (const std::exception& e) {
    return "it cannot be read: " + printable(e.what());
  }
}

// Says so when the period already ran to completion on this payroll type:
// running it again is allowed (a run changes nothing a re-run counts twice),
// but its entries would be paid again if both outputs were used.
void warn_if_run_before(store::RunData& store, const RunOptions& options, RunRecording& rec) {
  std::vector<RunRecord> earlier = completed_runs(store, options.period, options.payroll_type);
  const std::string shard = options.shard.whole() ? "" : options.shard.text();
  std::erase_if(earlier, [&](const RunRecord& run) { return !shards_overlap(run.shard, shard); });
  if (earlier.empty()) return;
  const RunRecord& last = earlier.back();
  rec.say(RunNotice::Kind::RanBefore,
          fmt::format(
              "period {} on payroll type {} already has a completed run (run {}, ended {}{}); running "
              "it again",
              shown_value(options.period), shown_value(options.payroll_type), last.id, printable(last.ended),
              last.loans_asked > 0 ? ", " + counted(last.loans_asked, "loan", "loans") + " asked"
                                   : std::string()));
}

// A period with a closed run is paid: running it again would post its
// deductions a second time. Refused (CannotStart) unless --force, which says
// what it repeats.
void refuse_if_closed(store::RunData& store, const RunOptions& options, RunRecording& rec) {
  const std::vector<CloseRecord> closes = closes_in_force(store, options.period, options.payroll_type,
                                                          options.shard.whole() ? "" : options.shard.text());
  if (closes.empty()) return;
  const CloseRecord& last = closes.back();
  if (!options.force)
    throw Error(ErrorKind::CannotStart,
                fmt::format("period {} on payroll type {} is closed (run {}, close {} of {}); its deductions "
                            "were taken: --force runs it again, or undo the close with zarvo close --undo {}",
                            shown_value(options.period), shown_value(options.payroll_type), last.run_id,
                            last.id, printable(last.closed_at), last.id));
  rec.say(RunNotice::Kind::ForcedPastClose,
          fmt::format("--force: period {} on payroll type {} is closed (run {}, close {}); running it again "
                      "repeats deductions already taken",
                      shown_value(options.period), shown_value(options.payroll_type), last.run_id, last.id));
}

// Journals the digest of the run's whole output, on a connection of its own
// (the run's are closed). Throws std::runtime_error when it cannot, so that
// the output is not put in place.
void journal_output(const RunOptions& options, const RunRecording& rec, const std::string& sha256) {
  if (!rec.journal) return;
  bool journaled = false;
  try {
    journaled = rec.journal->journal_output(*store::open(options.db), sha256);
  } catch (const std::exception& e) {
    throw std::runtime_error(
        "the output's digest could not be journaled, so the output was not put in place: " +
        std::string(e.what()));
  }
  if (!journaled)
    throw std::runtime_error(fmt::format(
        "the output's digest could not be journaled, so the output was not put in place: row {} is no longer "
        "this run's",
        rec.journal->id()));
}

// The loans run into the output (file or standard output); how it ended
// is left in `rec`.
void run_to_output(const RunOptions& options, RunRecording& rec, RunReport* report) {
  std::unique_ptr<OutputFile> file;
  std::unique_ptr<OutputDigest> digest;
  std::unique_ptr<EntryWriter> writer;
  const RunEvents& events = *rec.events;
  RunSummary& summary = rec.summary;
  const auto interrupted = [&] { return options.interrupted ? options.interrupted->load() : 0; };
  try {
    // Checked before any loan runs: a run that wrote the store must not
    // then find that its entries have nowhere to go.
    try {
      if (!options.output.empty()) file = std::make_unique<OutputFile>(options.output, options.db);
    } catch (const Error& e) {
      rec.error = e.what();
      return rec.fail(e);
    } catch (const std::exception& e) {
      if (const int signal = interrupted()) return rec.interrupt(signal, false);
      rec.error = e.what();
      return rec.fail(Error(ErrorKind::OutputFailed, e.what()));
    }
    std::FILE* out = file ? file->stream() : stdout;
    digest = std::make_unique<OutputDigest>(out);
    // Made with the first loan's outcome, so that a run that cannot start
    // writes nothing; the mark is part of the output and of its digest.
    const auto start_writer = [&] {
      if (options.bom && options.format == OutputFormat::Csv) write_byte_order_mark(digest->stream());
      writer = make_entry_writer(options.format, digest->stream());
    };
    summary = run_payroll(
        options,
        [&](const LoanOutcome& outcome) {
          if (!writer) start_writer();
          if (report) report->loan(outcome);
          if (outcome.status == LoanOutcome::Status::Ran) {
            writer->loan(outcome);
            // Its entries are out, as the user chose; the payroll must know
            // they were worked out without the loan's pending ledger rows.
            if (outcome.ledger_statement_failed)
              rec.say(RunNotice::Kind::LedgerFailed,
                      fmt::format("loan {} ran with a failed ledger statement: its pending ledger rows were "
                                  "not deducted, so its entries may deduct too much",
                                  shown_value(outcome.n_prestamo)));
          } else {
            rec.say(outcome.status == LoanOutcome::Status::Rejected ? RunNotice::Kind::LoanRejected
                                                                    : RunNotice::Kind::LoanFailed,
                    fmt::format("loan {} {}: {}",
                                shown_value(outcome.n_prestamo, kShownValueBytes, outcome.n_prestamo_bytes),
                                status_word(outcome.status), printable(outcome.message)));
          }
        },
        [&](std::size_t done, std::size_t total) {
          if (events.progress) events.progress(done, total);
        },
        [&](store::Connection& connection, const CPR& cpr, const TNM& tnm) -> std::optional<std::int64_t> {
          refuse_if_closed(connection, options, rec);
          for (const CloseRecord& close : period_closes(connection, options))
            rec.closes_at_start.push_back(close.id);
          warn_if_run_before(connection, options, rec);
          rec.journal = std::make_unique<RunJournal>(connection, options, cpr, tnm);
          kill_point("run-journaled");
          return rec.journal->id();
        });
    if (const int signal = interrupted()) {
      rec.tell_summary(true);
      return rec.interrupt(signal, file != nullptr);
    }
    if (summary.ended) {
      rec.error = "the run was ended before every loan ran";
      rec.end = RunEnd::Ended;
      rec.say(RunNotice::Kind::Ending,
              fmt::format("the run was ended before every loan ran; the output is incomplete{}",
                          file ? " and was not written" : ""));
      return rec.tell_summary(true);
    }
    if (!writer) start_writer();
    writer->finish();
    // Standard output too must have taken every byte before the run counts
    // as complete.
    if (std::fflush(out) != 0 || std::ferror(out) != 0)
      throw std::runtime_error(std::string("cannot write the output: ") + std::strerror(errno));
    const std::string sha256 = digest->hex();
    // The digest goes into the journal before the output goes under its
    // name: a run killed at any moment after the rename leaves a row that
    // shows its output whole.
    if (file) {
      file->commit([&] {
        journal_output(options, rec, sha256);
        kill_point("run-output-journaled");
      });
      kill_point("run-output-in-place");
    }
    rec.output_sha256 = sha256;
  } catch (const StoreFailedDuringRun& e) {
    rec.error = e.what();
    rec.unfinished = e.unfinished;
    Error error(ErrorKind::StoreFailed, printable(e.what()), e.unfinished, e.unread);
    error.with_note(fmt::format("the store failed during the run; output incomplete{}",
                                file ? " and was not written" : ""));
    note_unfinished(error, e);
    return rec.fail(std::move(error));
  } catch (const Error& e) {
    // The run's own refusals to start; any other error is told as a
    // failure of the output, as for any exception below.
    if (e.kind() != ErrorKind::CannotStart) {
      if (const int signal = interrupted()) return rec.interrupt(signal, file != nullptr);
      rec.error = e.what();
      return rec.fail(Error(ErrorKind::OutputFailed, printable(e.what())));
    }
    rec.error = e.what();
    return rec.fail(Error(ErrorKind::CannotStart, printable(e.what())));
  } catch (const store::StoreError& e) {
    if (const int signal = interrupted()) return rec.interrupt(signal, file != nullptr);
    rec.error = e.what();
    return rec.fail(Error(ErrorKind::CannotStart, printable(e.what())));
  } catch (const std::exception& e) {
    if (const int signal = interrupted()) return rec.interrupt(signal, file != nullptr);
    rec.error = e.what();
    return rec.fail(Error(ErrorKind::OutputFailed, printable(e.what())));
  }
  rec.tell_summary(false);
  if (file) rec.say(RunNotice::Kind::EntriesWritten, "entries written to " + shown_value(options.output));
  rec.in_part = summary.loans_rejected + summary.loans_failed + summary.loans_ledger_failed > 0;
}

// `text` as one word of a POSIX shell command line: as it is when that is
// safe, else in single quotes.
std::string shell_word(const std::string& text) {
  const bool plain = !text.empty() && text.find_first_not_of(
                                          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                          "0123456789_-./,:@%+=") == std::string::npos;
  if (plain) return text;
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The file the entries went to, for the close that needs it: --output, or
// the file standard output was redirected to; "FILE" when it was a
// terminal or a pipe.
std::string entries_file(const RunOptions& options) {
  if (!options.output.empty()) return shell_word(options.output);
  std::error_code error;
  const std::filesystem::path target = std::filesystem::read_symlink("/proc/self/fd/1", error);
  if (!error && target.is_absolute() && std::filesystem::is_regular_file(target, error) && !error)
    return shell_word(target.string());
  return "FILE";
}

// What the journal row of a run says of how it ended.
RunStatus journal_status(const RunRecording& rec) {
  if (rec.failure)
    return rec.failure->kind() == ErrorKind::Interrupted ? RunStatus::Interrupted : RunStatus::Failed;
  switch (rec.end) {
    case RunEnd::Interrupted:
      return RunStatus::Interrupted;
    case RunEnd::Ended:
      return RunStatus::Failed;
    case RunEnd::Complete:
      break;
  }
  return RunStatus::Completed;
}

}  // namespace

RunResult run_entries(const RunOptions& options, const RunEvents& events) {
  std::unique_ptr<RunReport> report;
  if (!options.report.empty()) {
    try {
      report = std::make_unique<RunReport>(options.report, options);
    } catch (const Error&) {
      throw;
    } catch (const std::exception& e) {
      throw Error(ErrorKind::OutputFailed, e.what());
    }
  }
  RunRecording rec;
  rec.events = &events;
  run_to_output(options, rec, report.get());
  RunStatus how = journal_status(rec);
  // The journal row is finished on a connection of its own, opened once
  // the run's are closed; a run that completed first looks for a close
  // of its period that came while it ran.
  std::unique_ptr<store::Connection> journal_store;
  std::string journal_store_error;
  if (rec.journal) {
    try {
      journal_store = store::open(options.db);
    } catch (const std::exception& e) {
      journal_store_error = e.what();
    }
  }
  if (journal_store && how == RunStatus::Completed) {
    try {
      if (rec.journal->still_in(*journal_store) && warn_if_closed_meanwhile(*journal_store, options, rec)) {
        how = RunStatus::PeriodClosed;
        rec.in_part = true;
      }
    } catch (const std::exception& e) {
      // Not known to be closable: journaled as failed, which no close takes.
      rec.fail(Error(ErrorKind::OutputFailed,
                     fmt::format("cannot tell whether period {} was closed while the run went: {}",
                                 shown_value(options.period), printable(e.what()))));
      how = RunStatus::Failed;
    }
  }
  // The report is written before the journal is closed, so that a report
  // that cannot be written is a failure the journal records.
  RunStatus recorded = how;
  if (report) {
    RunReport::Ending ending;
    ending.status = how;
    if (events.exit_status)
      ending.exit_status =
          events.exit_status(rec.failure ? &*rec.failure : nullptr, rec.end, rec.signal, rec.in_part);
    if (rec.journal) ending.run_id = rec.journal->id();
    ending.started =
        rec.journal ? rec.journal->record().started : rec.started;  // the journal's time when there is one
    ending.ended = utc_now();
    ending.error = rec.error;
    ending.summary = rec.summary;
    ending.output_sha256 = rec.output_sha256;
    ending.unfinished = rec.unfinished;
    try {
      report->write(ending);
      if (options.report != "-")
        rec.say(RunNotice::Kind::ReportWritten, "report written to " + shown_value(options.report));
    } catch (const std::exception& e) {
      rec.fail_after("the report was not written: " + printable(e.what()));
      if (recorded == RunStatus::Completed || recorded == RunStatus::PeriodClosed)
        recorded = RunStatus::Failed;
    }
  }
  RunResult result;
  result.end = rec.end;
  result.signal = rec.signal;
  result.in_part = rec.in_part;
  result.summary = rec.summary;
  if (rec.journal) {
    const std::int64_t id = rec.journal->id();
    try {
      if (!journal_store) throw std::runtime_error(journal_store_error);
      if (rec.journal->finish(*journal_store, recorded, rec.summary, rec.output_sha256)) {
        result.summary.run_id = id;
        result.summary.entries_sha256 = rec.output_sha256;
        result.summary.closable =
            recorded == RunStatus::Completed && !rec.output_sha256.empty() && rec.closes_at_start.empty();
        result.journaled_as = std::string(status_text(recorded));
        // A run that throws tells its row last, after what ended it.
        if (rec.failure)
          rec.failure->with_note(
              fmt::format("run {} is journaled as {}; no close takes it", id, result.journaled_as));
      } else {
        rec.fail_after(
            fmt::format("the run journal was not updated: row {} is no longer this run's ({}); the store was "
                        "replaced or the row rewritten during the run, and the row was left as it is",
                        id, row_now(*journal_store, id)));
      }
    } catch (const std::exception& e) {
      rec.fail_after(fmt::format("the run journal could not be updated, run {} stays \"started\": {}", id,
                                 printable(e.what())));
    }
  }
  if (rec.failure) throw *rec.failure;
  result.store_word = printable(shell_word(store::mask_secret(options.db)));
  result.entries_file = printable(entries_file(options));
  return result;
}

const char* const kDemoRunPeriod = kDemoPeriod;
const char* const kDemoRunPayrollType = kDemoPayrollType;

void check_demo_path(const std::string& db) try {
  if (names_a_url(db))
    throw Error(
        ErrorKind::InvalidRequest,
        fmt::format("the demo makes a SQLite file of its own and never writes to {}; give --db a file path",
                    printable(store::mask_secret(db))));
  if (std::filesystem::exists(db) && !holds_a_demo_store(db))
    throw Error(ErrorKind::CannotStart,
                fmt::format("{} exists and is not a demo store; choose another --db", shown_value(db)));
} catch (const Error&) {
  throw;
} catch (const std::exception& e) {
  throw Error(ErrorKind::CannotStart, printable(e.what()));
}

void make_demo_store(const std::string& db, std::size_t loans, const std::string& method) {
  try {
    remove_demo_store(db);
    auto connection = store::open(db, true);
    build_demo_store(*connection, loans, method);
  } catch (const Error&) {
    throw;
  } catch (const std::exception& e) {
    throw Error(ErrorKind::CannotStart, printable(e.what()));
  }
}

}  // namespace zarvo::payroll
