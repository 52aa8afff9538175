// zarvo schedule as a command: the schedule computed, printed and drawn,
// each outcome mapped to its exit status.
#include <cerrno>
#include <cstring>
#include <memory>

#include "zarvo/commands.h"
#include "output/entry_writer.h"
#include "zarvo/interruption.h"
#include "text/message_text.h"
#include "run/payroll_run.h"
#include "schedule/schedule.h"
#include "schedule/schedule_output.h"

namespace zarvo::payroll {
namespace {

class OutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

void write_all(std::FILE* out, const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0 ||
      std::ferror(out) != 0)
    throw OutputError(std::string("cannot write the output: ") + std::strerror(errno));
}

}  // namespace

int schedule_command(const ScheduleOptions& options, std::FILE* out) {
  std::unique_ptr<OutputFile> chart;
  // The chart file is checked before anything is computed.
  try {
    if (!options.svg.empty() && options.svg != "-")
      chart = std::make_unique<OutputFile>(options.svg, options.db, "--svg");
  } catch (const OutputRefused& e) {
    tell("zarvo: {}\n", e.what());
    return kExitUsage;
  } catch (const std::exception& e) {
    tell("zarvo: {}\n", e.what());
    return kExitOutput;
  }
  Schedule schedule;
  try {
    schedule =
        compute_schedule(options.db, options.loan, options.payroll_type, options.from, options.periods);
  } catch (const LoanNotRunnable& e) {
    tell("zarvo: loan {} cannot be scheduled: {}\n", shown_value(options.loan), printable(e.what()));
    return kExitLoansNotRun;
  } catch (const std::exception& e) {
    tell("zarvo: {}\n", printable(e.what()));
    return kExitCannotStart;
  }
  // A signal while it was worked out: nothing is printed or drawn.
  if (const int signal = interruption().load()) {
    tell("zarvo: the schedule was interrupted; nothing was written\n");
    return interrupted_status(signal);
  }
  try {
    // "-" puts the chart on standard output in place of the table.
    if (options.svg == "-") {
      write_all(out, schedule_svg(schedule));
      return kExitOk;
    }
    if (options.bom && options.format == ScheduleFormat::Csv) write_all(out, "\xEF\xBB\xBF");
    write_all(out, schedule_text(schedule, options.format));
    if (chart) {
      write_all(chart->stream(), schedule_svg(schedule));
      chart->commit();
      tell("zarvo: chart written to {}\n", shown_value(options.svg));
    }
  } catch (const std::exception& e) {
    tell("zarvo: {}\n", printable(e.what()));
    return kExitOutput;
  }
  return kExitOk;
}

}  // namespace zarvo::payroll
