// The periods of a schedule ahead: the store's periods after the first
// one, then periods made from the calendar for the payroll type's length.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "records/dates.h"
#include "records/records.h"

namespace zarvo::payroll {

struct SchedulePeriod {
  std::string code;        // CPR.CODIGO; empty for a generated period
  bool generated = false;  // made from the calendar, not in the store
  CPR cpr;
};

// A store period: its code and dates, checked.
struct StorePeriod {
  std::string code;
  CPR cpr;
};

// The store periods that follow `first`, in order: each the period that
// starts earliest after the one before it ends (periods that overlap an
// earlier one are passed over); of those starting on the same day, the one
// whose length is nearest `days`, then the lowest code.
std::vector<StorePeriod> periods_after(const CPR& first, std::vector<StorePeriod> periods, double days);

// True when periods of `days` days can be made from the calendar: 15
// (fortnights), 30 (calendar months), 7 and 14 (weeks).
bool can_generate(double days);

// The period after one that ends on `last_end`, for a payroll type of `days`
// days (can_generate() must hold). It starts the next day and ends:
// fortnights on the 15th or the month's last day, whichever comes first;
// months on the month's last day; weeks after 7 or 14 days.
CPR generated_period(DayNumber last_end, double days);

}  // namespace zarvo::payroll
