// The close journal: one CLOSES row per close of a run, with every field
// the close changed as its value before and after (CLOSES.CHANGES), so that
// the close can be undone and a period that was closed is known as such.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/run_data.h"

namespace zarvo::payroll {

// One CLOSES row, as read back.
struct CloseRecord {
  std::int64_t id = 0;
  std::int64_t run_id = 0;
  std::string period, payroll_type;
  std::string closed_at, closed_by;
  bool forced = false;
  std::string status;  // "closed" or "undone"
  std::string undone_at, undone_by;
  std::string changes;  // JSON, see the CLOSES schema
};

// Every close of the store, in ID order. Throws store::StoreError.
std::vector<CloseRecord> read_closes(store::RunData& store);

// The closes of `period` on `payroll_type` that are not undone and whose
// run's loans can meet those of `shard` ("K/N", "" for the whole period:
// see shards_overlap()), in ID order; codes compare with trailing blanks
// removed.
std::vector<CloseRecord> closes_in_force(store::RunData& store, std::string_view period,
                                         std::string_view payroll_type, std::string_view shard);

// The user the process runs as, for CLOSES.CLOSED_BY and UNDONE_BY.
std::string os_user();

}  // namespace zarvo::payroll
