// zarvo schedule: the engine's schedule of a loan on stdout, and the chart.
#include "commands.h"
#include "exit_statuses.h"
#include "standard_output.h"
#include "zarvo/message_text.h"

namespace zarvo::cli {

int schedule(const payroll::ScheduleOptions& options) {
  const payroll::ScheduleResult result =
      payroll::schedule_loan(options, [](std::string_view text) { write_stdout(text, true); });
  if (result.chart_written)
    payroll::tell("zarvo: chart written to " + payroll::shown_value(options.svg) + "\n");
  return exit_status(Ending::Done);
}

}  // namespace zarvo::cli
