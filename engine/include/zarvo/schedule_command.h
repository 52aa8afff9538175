// zarvo schedule: a loan's deductions and balance period by period ahead,
// printed as a table, CSV or JSON, with an optional chart.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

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

// Takes each piece of text the command prints (the table, CSV or JSON, or
// the chart for --svg -), in order. What it throws ends the call as it was
// thrown.
using TextSink = std::function<void(std::string_view text)>;

struct ScheduleResult {
  bool chart_written = false;  // the --svg file is in place
};

// Computes the schedule and hands its text to `out`, then writes the
// chart file. Throws zarvo::Error: InvalidRequest for a refused --svg
// file; CannotStart for no store or schema, an unknown loan, period or
// payroll type; Refused (with the loan) when the loan cannot be run;
// OutputFailed when the chart could not be written; Interrupted when a
// signal came (nothing handed on or written).
ZARVO_ENGINE_API ScheduleResult schedule_loan(const ScheduleOptions& options, const TextSink& out);

}  // namespace zarvo::payroll
