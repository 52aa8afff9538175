// zarvo schedule: the schedule computed, handed on as text and drawn,
// each failure a zarvo::Error of its kind.
#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/core.h>

#include "zarvo/commands.h"
#include "output/entry_writer.h"
#include "zarvo/error.h"
#include "zarvo/schedule_command.h"
#include "zarvo/interruption.h"
#include "text/message_text.h"
#include "run/payroll_run.h"
#include "schedule/schedule.h"
#include "schedule/schedule_output.h"

namespace zarvo::payroll {

ScheduleResult schedule_loan(const ScheduleOptions& options, const TextSink& out) {
  std::unique_ptr<OutputFile> chart;
  // The chart file is checked before anything is computed.
  try {
    if (!options.svg.empty() && options.svg != "-")
      chart = std::make_unique<OutputFile>(options.svg, options.db, "--svg");
  } catch (const Error&) {
    throw;
  } catch (const std::exception& e) {
    throw Error(ErrorKind::OutputFailed, e.what());
  }
  Schedule schedule;
  try {
    schedule =
        compute_schedule(options.db, options.loan, options.payroll_type, options.from, options.periods);
  } catch (const Error& e) {
    if (e.kind() != ErrorKind::Refused) throw Error(ErrorKind::CannotStart, printable(e.what()));
    throw Error(
        ErrorKind::Refused,
        fmt::format("loan {} cannot be scheduled: {}", shown_value(options.loan), printable(e.what())),
        ErrorPlace{options.loan, "", ""});
  } catch (const std::exception& e) {
    throw Error(ErrorKind::CannotStart, printable(e.what()));
  }
  // A signal while it was worked out: nothing is printed or drawn.
  if (const int signal = interruption().load())
    throw Error::interrupted(signal, "the schedule was interrupted; nothing was written");
  ScheduleResult result;
  // "-" puts the chart on standard output in place of the table.
  if (options.svg == "-") {
    out(schedule_svg(schedule));
    return result;
  }
  if (options.bom && options.format == ScheduleFormat::Csv) out("\xEF\xBB\xBF");
  out(schedule_text(schedule, options.format));
  if (chart) {
    try {
      const std::string svg = schedule_svg(schedule);
      if (std::fwrite(svg.data(), 1, svg.size(), chart->stream()) != svg.size() ||
          std::fflush(chart->stream()) != 0 || std::ferror(chart->stream()) != 0)
        throw std::runtime_error(std::string("cannot write the output: ") + std::strerror(errno));
      chart->commit();
    } catch (const std::exception& e) {
      throw Error(ErrorKind::OutputFailed, printable(e.what()));
    }
    result.chart_written = true;
  }
  return result;
}

}  // namespace zarvo::payroll
