/*
 * Turns run records into RUNS rows and back, and carries one run's row through its life.
 * Constructing a RunJournal writes the row and takes its ID; journal_output() may then add the
 * digest while the run is still "started", and finish() writes the outcome. Both change a copy of
 * the record and adopt it only once the store has taken the row, so the record in memory follows
 * what was last written. The free functions read the rows back to answer whether runs overlap,
 * completed or died.
 */
#include "journal/run_journal.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <ctime>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "datalib/record_codec.h"
#include "csv/csv_values.h"
#include "output/json_text.h"
#include "zarvo/shard.h"
#include "records/dates.h"
#include "records/number_rules.h"

namespace zarvo::payroll {
namespace {

using store::Row;
using store::Value;

constexpr std::size_t column(std::string_view name) { return store::column_index(store::Table::RUNS, name); }

std::string host_name() {
  // One byte more than is passed to gethostname(), so the zeroed last byte ends the text even if
  // the name was cut.
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

RunRecord record_of(const Row& row) {
  RunRecord r;
  r.id = number_of(row.at(column("ID")));
  r.period = text_of(row.at(column("PERIOD")));
  r.payroll_type = text_of(row.at(column("PAYROLL_TYPE")));
  r.started = text_of(row.at(column("STARTED")));
  r.ended = text_of(row.at(column("ENDED")));
  r.status = text_of(row.at(column("STATUS")));
  r.pid = number_of(row.at(column("PID")));
  r.host = text_of(row.at(column("HOST")));
  r.loans_asked = number_of(row.at(column("LOANS_ASKED")));
  r.loans_run = number_of(row.at(column("LOANS_RUN")));
  r.loans_nothing_to_deduct = number_of(row.at(column("LOANS_NOTHING_TO_DEDUCT")));
  r.loans_rejected = number_of(row.at(column("LOANS_REJECTED")));
  r.loans_failed = number_of(row.at(column("LOANS_FAILED")));
  r.loans_ledger_failed = number_of(row.at(column("LOANS_LEDGER_FAILED")));
  r.entries = number_of(row.at(column("ENTRIES")));
  r.totals = text_of(row.at(column("TOTALS")));
  r.output_sha256 = text_of(row.at(column("OUTPUT_SHA256")));
  r.version = text_of(row.at(column("VERSION")));
  r.shard = text_of(row.at(column("SHARD")));
  // Both dates and the days, or none of them: a row written before they
  // were kept, or by another program.
  CPR cpr;
  RecordDate start{}, end{};
  const Value& days = row.at(column("PERIOD_DAYS"));
  // The dates are checked twice: date_problem() for the stored value, then a day number above 0.
  // The days must be held as a real; an integer there leaves all three unset. The record therefore
  // has both optionals or neither, which row_of() relies on.
  if (!datalib::date_problem(row.at(column("PERIOD_START")), start) &&
      !datalib::date_problem(row.at(column("PERIOD_END")), end) && day_number(start) > 0 &&
      day_number(end) > 0 && std::holds_alternative<double>(days)) {
    cpr.F_Ini = start;
    cpr.F_Fin = end;
    r.cpr = cpr;
    r.dias_periodo = std::get<double>(days);
  }
  return r;
}

Value text_or_null(const std::string& text) { return text.empty() ? Value() : Value(text); }

Row row_of(const RunRecord& r) {
  // Sized from the schema, so a column not assigned below stays NULL.
  Row row(store::schema_of(store::Table::RUNS).columns.size());
  // ID 0 marks a record not yet journaled; NULL leaves the number to the store, and the
  // constructor takes it from what write_run() returns.
  row[column("ID")] = r.id == 0 ? Value() : Value(r.id);
  row[column("PERIOD")] = r.period;
  row[column("PAYROLL_TYPE")] = r.payroll_type;
  row[column("STARTED")] = r.started;
  row[column("ENDED")] = text_or_null(r.ended);
  row[column("STATUS")] = r.status;
  row[column("PID")] = r.pid;
  row[column("HOST")] = r.host;
  row[column("LOANS_ASKED")] = r.loans_asked;
  row[column("LOANS_RUN")] = r.loans_run;
  row[column("LOANS_NOTHING_TO_DEDUCT")] = r.loans_nothing_to_deduct;
  row[column("LOANS_REJECTED")] = r.loans_rejected;
  row[column("LOANS_FAILED")] = r.loans_failed;
  row[column("LOANS_LEDGER_FAILED")] = r.loans_ledger_failed;
  row[column("ENTRIES")] = r.entries;
  row[column("TOTALS")] = text_or_null(r.totals);
  row[column("OUTPUT_SHA256")] = text_or_null(r.output_sha256);
  row[column("VERSION")] = r.version;
  row[column("SHARD")] = text_or_null(r.shard);
  if (r.cpr && r.dias_periodo) {
    row[column("PERIOD_START")] = datalib::date_value(r.cpr->F_Ini);
    row[column("PERIOD_END")] = datalib::date_value(r.cpr->F_Fin);
    row[column("PERIOD_DAYS")] = *r.dias_periodo;
  }
  return row;
}

// An amount as the entries carry it (plain decimal); a sum that is not
// finite is no amount and goes as null.
}  // namespace

std::string_view status_text(RunStatus status) {
  switch (status) {
    case RunStatus::Started:
      return "started";
    case RunStatus::Completed:
      return "completed";
    case RunStatus::Failed:
      return "failed";
    case RunStatus::Interrupted:
      return "interrupted";
    case RunStatus::PeriodClosed:
      return "period-closed";
  }
  return "started";
}

std::string utc_now() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  ::gmtime_r(&now, &parts);
  char text[32];
  // Always 20 characters from the year down to the second, so comparing two texts also compares
  // the times.
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// Built by hand so that the amounts keep the text json_amount() gives them; only the concept code
// goes through the JSON library, for its quoting. No concepts give "{}". The first code that is
// not UTF-8 ends the whole text, not just its entry.
std::string totals_json(const RunSummary& summary) {
  std::string text = "{";
  for (const auto& [concept_code, total] : summary.per_concept) {
    if (!valid_utf8(concept_code))
      throw std::runtime_error("concept '" + concept_code +
                               "' is not valid UTF-8 and JSON cannot carry it unchanged");
    // A size above 1 means an entry already follows the opening brace.
    if (text.size() > 1) text += ',';
    text += nlohmann::json(concept_code).dump() + ":{\"entries\":" + std::to_string(total.entries) +
            ",\"total\":" + json_amount(total.total) + "}";
  }
  return text + "}";
}

std::vector<RunRecord> read_runs(store::RunData& store) {
  std::vector<RunRecord> runs;
  store.scan(store::Table::RUNS, [&](const Row& row) { runs.push_back(record_of(row)); });
  std::sort(runs.begin(), runs.end(), [](const RunRecord& a, const RunRecord& b) { return a.id < b.id; });
  return runs;
}

// Errs towards true. "2/4" and "3/4" give false, "2/4" and "2/4" true. Different counts are not
// worked out: "1/2" and "2/4" give true although a hash that is 1 modulo 4 is odd and so falls in
// "2/2".
bool shards_overlap(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return true;
  const std::optional<Shard> x = parse_shard(a), y = parse_shard(b);
  // A text no run writes is taken as meeting every run: never fewer checks.
  if (!x || !y || x->count != y->count) return true;
  return x->index == y->index;
}

std::vector<RunRecord> completed_runs(store::RunData& store, std::string_view period,
                                      std::string_view payroll_type) {
  std::vector<RunRecord> runs = read_runs(store);
  // Shards are not looked at, so a completed run of a single shard is returned too.
  std::erase_if(runs, [&](const RunRecord& r) {
    return r.status != status_text(RunStatus::Completed) || r.period != period ||
           r.payroll_type != payroll_type;
  });
  return runs;
}

RunJournal::RunJournal(store::Admin& store, const RunOptions& options, const CPR& cpr, const TNM& tnm) {
  record_.period = options.period;
  record_.payroll_type = options.payroll_type;
  record_.started = utc_now();
  record_.status = status_text(RunStatus::Started);
  record_.pid = ::getpid();
  record_.host = host_name();
  record_.loans_asked = static_cast<std::int64_t>(options.loans.size());
  record_.version = ZARVO_VERSION;
  // A whole run leaves the shard "", stored as NULL, which shards_overlap() reads as meeting every
  // run.
  if (!options.shard.whole()) record_.shard = options.shard.text();
  record_.cpr = cpr;
  record_.dias_periodo = tnm.Dias_Periodo;
  // Last, because the row must carry every field set above. If it throws, no RunJournal exists and
  // no run has an ID.
  record_.id = store.write_run(row_of(record_));
}

// The ID alone is not enough, as another store put in place of this one may use the same number
// for a different run. The status compared is the one last written, so after finish() this looks
// for the final status.
bool RunJournal::still_in(store::RunData& store) const {
  for (const RunRecord& r : read_runs(store))
    if (r.id == record_.id)
      return r.status == record_.status && r.period == record_.period &&
             r.payroll_type == record_.payroll_type && r.started == record_.started && r.pid == record_.pid &&
             r.host == record_.host;
  return false;
}

bool RunJournal::journal_output(store::Admin& store, const std::string& output_sha256) {
  RunRecord noted = record_;
  noted.output_sha256 = output_sha256;
  // A 0 from write_run() means the row was not written; record_ then stays without the digest.
  if (store.write_run(row_of(noted)) == 0) return false;
  record_ = std::move(noted);
  return true;
}

bool process_gone(const RunRecord& run) {
  char host[HOST_NAME_MAX + 1] = {};
  // The process id means something only on the host that gave it. Ids of 0 or below are turned
  // away because kill() takes them as process groups.
  if (::gethostname(host, sizeof host - 1) != 0 || run.host != host || run.pid <= 0) return false;
  // Signal 0 delivers nothing and only tests that the process exists. A failure with EPERM means
  // it is alive under another user, so ESRCH alone counts as gone.
  return ::kill(static_cast<pid_t>(run.pid), 0) != 0 && errno == ESRCH;
}

bool RunJournal::finish(store::Admin& store, RunStatus status, const RunSummary& summary,
                        const std::string& output_sha256) {
  RunRecord done = record_;
  done.ended = utc_now();
  done.status = status_text(status);
  done.loans_run = static_cast<std::int64_t>(summary.loans_run);
  done.loans_nothing_to_deduct = static_cast<std::int64_t>(summary.loans_nothing_to_deduct);
  done.loans_rejected = static_cast<std::int64_t>(summary.loans_rejected);
  done.loans_failed = static_cast<std::int64_t>(summary.loans_failed);
  done.loans_ledger_failed = static_cast<std::int64_t>(summary.loans_ledger_failed);
  done.entries = static_cast<std::int64_t>(summary.entries);
  try {
    done.totals = totals_json(summary);
  } catch (const std::runtime_error&) {
    done.totals.clear();  // a concept JSON cannot carry: NULL rather than an altered code
  }
  // Replaces a digest noted by journal_output(), so passing "" here takes it out of the row again.
  done.output_sha256 = output_sha256;
  if (store.write_run(row_of(done)) == 0) return false;
  record_ = std::move(done);
  return true;
}

}  // namespace zarvo::payroll
