// A loan's schedule written out: a table for a terminal, CSV, JSON, and a
// small SVG chart of the balance and the deductions. Amounts are the
// shortest plain decimal text that reads back as the same real.
#pragma once

#include <string>

#include "schedule/schedule.h"

namespace zarvo::payroll {

// The schedule as text in `format`. The table shows stored texts escaped
// (printable()); CSV and JSON carry them exactly as stored. Throws
// std::runtime_error when JSON cannot carry a text (not valid UTF-8).
std::string schedule_text(const Schedule& schedule, ScheduleFormat format);

// An SVG chart in two panels on one period axis: the balance after each
// period as a line, and each period's deductions (installment, interest,
// percentage charge) as stacked bars, each panel on a scale of its own
// with round tick values. Periods are labelled by code (a generated one by
// its first day and "*") and generated ones shaded; the legend lists only
// what the loan has. The title's first line is "Loan N: balance and
// deductions by period"; employee and payroll type follow beneath.
std::string schedule_svg(const Schedule& schedule);

}  // namespace zarvo::payroll
