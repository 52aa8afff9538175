// zarvo check: the engine's check of a period, its problems on stdout as
// lines or one JSON document, the counts on stderr.
#include <fmt/core.h>

#include <cstdio>
#include <string>

#include "commands.h"
#include "exit_statuses.h"
#include "zarvo/message_text.h"

namespace zarvo::cli {
namespace {

using payroll::CheckProblem;
using payroll::CheckSummary;
using payroll::escaped_json_text;
using payroll::kShownValueBytes;
using payroll::printable;
using payroll::shown_value;

template <typename... Args>
void tell(fmt::format_string<Args...> format, Args&&... args) {
  payroll::tell(fmt::format(format, std::forward<Args>(args)...));
}

std::string counted(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The problems on stdout as they come, so that memory stays flat: a line
// each, or one JSON document. A failed write shows in stdout's error flag,
// which main() turns into the output's exit status.
class CheckReport {
 public:
  explicit CheckReport(bool json) : json_(json) {}

  void problem(const CheckProblem& p) {
    ++problems_;
    if (!json_)
      return put(fmt::format("loan {}: {}\n", shown_value(p.n_prestamo, kShownValueBytes, p.n_prestamo_bytes),
                             printable(p.message)));
    put(fmt::format("{}\n{{\"n_prestamo\":{},\"field\":{},\"message\":{}}}", open() ? "," : "",
                    escaped_json_text(p.n_prestamo), escaped_json_text(p.field),
                    escaped_json_text(p.message)));
  }

  // Ends the document (JSON) with the counts, and whether every loan was
  // checked; nothing when nothing was written and the check never began.
  void finish(const CheckSummary& summary, bool complete) {
    if (json_) {
      open();
      std::string counts;
      for (const auto& [field, count] : summary.per_field)
        counts += fmt::format("{}{}:{}", counts.empty() ? "" : ",", escaped_json_text(field), count);
      put(fmt::format("\n],\"counts\":{{{}}},\"loans_checked\":{},\"complete\":{}}}\n", counts, summary.loans,
                      complete ? "true" : "false"));
    }
    std::fflush(stdout);
  }

  std::size_t problems() const { return problems_; }

 private:
  // Whether the document was open already; opens it.
  bool open() {
    if (opened_) return true;
    put("{\"problems\":[");
    opened_ = true;
    return false;
  }
  static void put(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

  bool json_;
  bool opened_ = false;
  std::size_t problems_ = 0;
};

}  // namespace

int check(const payroll::CheckOptions& options, bool json) {
  CheckSummary summary;
  CheckReport report(json);
  try {
    summary = payroll::check_payroll(options, [&](const CheckProblem& problem) { report.problem(problem); });
  } catch (const Error& e) {
    if (e.kind() == ErrorKind::StoreFailed) {
      report.finish(summary, false);
      tell("zarvo: {}\n", e.what());
      tell("zarvo: the store failed during the check; {} found before it, the rest not checked\n",
           counted(report.problems(), "problem", "problems"));
      return exit_status(Ending::StoreFailed);
    }
    throw;  // told as every error is
  } catch (const std::exception& e) {
    if (report.problems() > 0) report.finish(summary, false);
    tell("zarvo: {}\n", printable(e.what()));
    tell("zarvo: the check did not finish; {} found before it stopped\n",
         counted(report.problems(), "problem", "problems"));
    return exit_status(Ending::StoreFailed);
  }
  report.finish(summary, !summary.interrupted);
  for (const auto& [field, count] : summary.per_field)
    tell("  {:<16} {:>8} {}\n", field, count, count == 1 ? "problem" : "problems");
  if (summary.interrupted) {
    tell("zarvo: the check was interrupted before every loan was checked; {} checked, {}\n",
         counted(summary.loans, "loan", "loans"), counted(report.problems(), "problem", "problems"));
    return exit_status(Ending::Interrupted, options.interrupted->load());
  }
  tell("zarvo: {} checked, {}\n", counted(summary.loans, "loan", "loans"),
       counted(report.problems(), "problem", "problems"));
  return exit_status(report.problems() > 0 ? Ending::InPart : Ending::Done);
}

}  // namespace zarvo::cli
