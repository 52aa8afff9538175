// zarvo runs: the run journal of a store, one line per run, oldest first.
// The table is for people (a few columns, with the close that took each
// run); tsv and json carry every column for programs.
#include <cstdio>
#include <fmt/core.h>
#include <map>
#include <nlohmann/json.hpp>

#include "zarvo/error.h"
#include "zarvo/journal_lists.h"
#include "text/message_text.h"
#include "journal/close_journal.h"
#include "journal/list_output.h"
#include "run/payroll_run.h"
#include "journal/run_journal.h"
#include "output/text_table.h"

namespace zarvo::payroll {
namespace {

// Marks a run still recorded as started when process_gone() finds its process gone. The mark is
// added to the text only, so the journal row keeps its status.
std::string status_word(const RunRecord& run) {
  if (run.status == status_text(RunStatus::Started) && process_gone(run))
    return run.status + " (process gone)";
  return run.status;
}

// For table and tsv; json takes status_word() itself, as JSON does its own escaping.
std::string shown_status(const RunRecord& run) { return printable(status_word(run), kShownValueBytes); }

// The heading and the format arguments list the same 19 columns in the same order and must be
// changed together. A loans_asked of 0 or an empty shard reads "all", where json gives null. With
// no runs the heading still goes out.
std::string tsv(const std::vector<RunRecord>& runs) {
  std::string text =
      "id\tstatus\tperiod\tpayroll_type\tstarted\tended\tloans_asked\trun\tnothing_to_deduct\tnot_"
      "run\tfailed\t"
      "ledger_failed\tentries\ttotals\toutput_sha256\tversion\tpid\thost\tshard\n";
  for (const RunRecord& r : runs)
    text += fmt::format("{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\n", r.id,
                        shown_status(r), printable(r.period, kShownValueBytes),
                        printable(r.payroll_type, kShownValueBytes), printable(r.started), printable(r.ended),
                        r.loans_asked == 0 ? std::string("all") : std::to_string(r.loans_asked), r.loans_run,
                        r.loans_nothing_to_deduct, r.loans_rejected, r.loans_failed, r.loans_ledger_failed,
                        r.entries, printable(r.totals), printable(r.output_sha256), printable(r.version),
                        r.pid, printable(r.host), r.shard.empty() ? std::string("all") : printable(r.shard));
  return text;
}

// The close in force that took each run, by RUNS.ID.
std::map<std::int64_t, std::int64_t> close_of_runs(const std::vector<CloseRecord>& closes) {
  std::map<std::int64_t, std::int64_t> found;
  // Closes with another status are passed over, so their runs stay out of the map. Should two
  // closes in force name one run, the later in `closes` wins: ids 4 and 6 for run 7 leave 6.
  for (const CloseRecord& close : closes)
    if (close.status == "closed") found[close.run_id] = close.id;
  return found;
}

// A run absent from `closed` shows "-"; one mapped to 4 shows "close 4". Cells follow the order of
// the headings below.
std::string table(const std::vector<RunRecord>& runs, const std::map<std::int64_t, std::int64_t>& closed) {
  std::vector<std::vector<std::string>> rows;
  for (const RunRecord& r : runs) {
    const auto close = closed.find(r.id);
    rows.push_back({std::to_string(r.id), printable(r.period, kShownValueBytes),
                    printable(r.payroll_type, kShownValueBytes), printable(r.started), shown_status(r),
                    std::to_string(r.loans_run), std::to_string(r.entries),
                    close == closed.end() ? std::string("-") : "close " + std::to_string(close->second)});
  }
  return text_table({"id", "period", "type", "started", "status", "loans", "entries", "closed"}, rows);
}

// Stored texts go in unescaped, so one that is not valid UTF-8 makes dump() throw, which
// runs_list() turns into its own error. Missing values become null, not "" or 0.
std::string json(const std::vector<RunRecord>& runs, const std::map<std::int64_t, std::int64_t>& closed) {
  // Made an array at once: a default json value is null, and a store without runs would print
  // "null" instead of "[]".
  nlohmann::json list = nlohmann::json::array();
  for (const RunRecord& r : runs) {
    const auto close = closed.find(r.id);
    list.push_back(
        {{"id", r.id},
         {"status", status_word(r)},
         {"period", r.period},
         {"payroll_type", r.payroll_type},
         {"started", r.started},
         {"ended", r.ended.empty() ? nlohmann::json() : nlohmann::json(r.ended)},
         {"loans_asked", r.loans_asked == 0 ? nlohmann::json() : nlohmann::json(r.loans_asked)},
         {"run", r.loans_run},
         {"nothing_to_deduct", r.loans_nothing_to_deduct},
         {"not_run", r.loans_rejected},
         {"failed", r.loans_failed},
         {"ledger_failed", r.loans_ledger_failed},
         {"entries", r.entries},
         {"totals", json_or_text(r.totals)},
         {"output_sha256", r.output_sha256.empty() ? nlohmann::json() : nlohmann::json(r.output_sha256)},
         {"version", r.version},
         {"pid", r.pid},
         {"host", r.host},
         {"shard", r.shard.empty() ? nlohmann::json() : nlohmann::json(r.shard)},
         {"close", close == closed.end() ? nlohmann::json() : nlohmann::json(close->second)}});
  }
  return list.dump(2) + "\n";
}

}  // namespace

// Reads everything first and formats afterwards, so that each kind of failure gets its own error
// kind.
std::string runs_list(const std::string& db, ListFormat format) {
  std::vector<RunRecord> runs;
  std::vector<CloseRecord> closes;
  try {
    auto connection = open_store(db, store::Access::read_only);
    runs = read_runs(*connection);
    // The tsv has no close column, so the closes are not read for it.
    if (format != ListFormat::Tsv) closes = read_closes(*connection);
  } catch (const std::exception& e) {
    // Whatever fails while opening or reading ends as CannotStart, with the cause's text made
    // printable.
    throw Error(ErrorKind::CannotStart, printable(e.what()));
  }
  try {
    return format == ListFormat::Tsv    ? tsv(runs)
           : format == ListFormat::Json ? json(runs, close_of_runs(closes))
                                        : table(runs, close_of_runs(closes));
  } catch (const nlohmann::json::exception&) {
    throw Error(ErrorKind::OutputFailed, kNotJsonText);
  }
}

}  // namespace zarvo::payroll
