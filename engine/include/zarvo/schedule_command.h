// zarvo schedule: a loan's deductions and balance period by period ahead,
// printed as a table, CSV or JSON, with an optional chart.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "zarvo/api.h"

namespace zarvo::payroll {

inline constexpr std::size_t kMaxSchedulePeriods = 600;

enum class ScheduleFormat { Table, Csv, Json };

struct ScheduleOptions {
  std::string db, loan, payroll_type, from;
  std::size_t periods = 24;
  ScheduleFormat format = ScheduleFormat::Table;
  std::string svg;   // chart file; empty for none; "-": the chart alone on standard output
  bool bom = false;  // the CSV format starts with a UTF-8 byte order mark, for spreadsheets
};

// The command: computes the schedule, prints it to `out`, writes the chart.
// Returns the exit status: 0 printed; 1 a refused --svg file; 2 no store
// or schema, unknown loan, period or payroll type; 3 the loan cannot be
// run; 5 the output or the chart could not be written; 128 + the signal
// when interrupted (nothing written).
ZARVO_ENGINE_API int schedule_command(const ScheduleOptions& options, std::FILE* out);

}  // namespace zarvo::payroll
