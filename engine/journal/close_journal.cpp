/*
 * Reads the CLOSES rows of a store into records and picks out the closes that still stand in the
 * way of a period. The filter joins each close to its run, since the shard is kept with the run
 * and not with the close. Every call scans the store afresh; nothing is cached between calls. The
 * account name for the journal comes from the system's user database.
 */
#include "journal/close_journal.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "journal/run_journal.h"
#include "records/text_rules.h"

namespace zarvo::payroll {
namespace {

constexpr std::size_t column(std::string_view name) {
  return store::column_index(store::Table::CLOSES, name);
}

// A code stored as an integer still reads as text, 202401 as "202401"; NULL and every other kind
// give "".
std::string text_of(const store::Value& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* number = std::get_if<std::int64_t>(&value)) return std::to_string(*number);
  return {};
}

std::int64_t number_of(const store::Value& value) {
  if (const auto* number = std::get_if<std::int64_t>(&value)) return *number;
  if (const auto* real = std::get_if<double>(&value)) return static_cast<std::int64_t>(*real);
  return 0;
}

}  // namespace

std::vector<CloseRecord> read_closes(store::RunData& store) {
  std::vector<CloseRecord> closes;
  store.scan(store::Table::CLOSES, [&](const store::Row& row) {
    CloseRecord r;
    r.id = number_of(row.at(column("ID")));
    r.run_id = number_of(row.at(column("RUN_ID")));
    r.period = text_of(row.at(column("PERIOD")));
    r.payroll_type = text_of(row.at(column("PAYROLL_TYPE")));
    r.closed_at = text_of(row.at(column("CLOSED_AT")));
    r.closed_by = text_of(row.at(column("CLOSED_BY")));
    r.forced = number_of(row.at(column("FORCED"))) != 0;
    r.status = text_of(row.at(column("STATUS")));
    r.undone_at = text_of(row.at(column("UNDONE_AT")));
    r.undone_by = text_of(row.at(column("UNDONE_BY")));
    r.changes = text_of(row.at(column("CHANGES")));
    closes.push_back(std::move(r));
  });
  std::sort(closes.begin(), closes.end(),
            [](const CloseRecord& a, const CloseRecord& b) { return a.id < b.id; });
  return closes;
}

std::vector<CloseRecord> closes_in_force(store::RunData& store, std::string_view period,
                                         std::string_view payroll_type, std::string_view shard) {
  // Built once, before the loop, so that RUNS is not scanned again for each close. A close whose
  // run has no row gets "" from the map's operator[], which shards_overlap() takes as the whole
  // period, so such a close still counts.
  std::map<std::int64_t, std::string> shard_of_run;
  for (const RunRecord& run : read_runs(store)) shard_of_run[run.id] = run.shard;
  std::vector<CloseRecord> found;
  for (CloseRecord& close : read_closes(store))
    if (close.status == "closed" && clip(close.period) == clip(period) &&
        clip(close.payroll_type) == clip(payroll_type) && shards_overlap(shard_of_run[close.run_id], shard))
      found.push_back(std::move(close));
  return found;
}

std::string os_user() {
  // The effective user, not the login name, so a process under sudo is recorded as the account it
  // acts as. An id with no user entry, as in some containers, gives for example "uid 1001".
  if (const passwd* entry = ::getpwuid(::geteuid()); entry != nullptr && entry->pw_name != nullptr)
    return entry->pw_name;
  return "uid " + std::to_string(::geteuid());
}

}  // namespace zarvo::payroll
