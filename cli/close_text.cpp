// zarvo close: the engine's close or undo, and what it changed.
#include <cstdio>
#include <string>

#include "commands.h"
#include "exit_statuses.h"
#include "zarvo/message_text.h"
#include "zarvo/progress_bar.h"

namespace zarvo::cli {
namespace {

// Only a count of exactly 1 takes the singular: "1 loan", but "0 loans" and "2 loans".
std::string counted(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

// `options` is a copy because the callbacks are set in it. They refer to `bar`, a local, so they
// must not be called after this function returns.
int close(payroll::CloseOptions options, bool progress) {
  payroll::ProgressBar bar(progress);
  const payroll::BarCleared cleared{bar};
  if (progress) options.progress = [&](std::size_t done, std::size_t total) { bar.update(done, total); };
  options.notice = [&](const std::string& text) {
    // The bar is ended before the notice so that the two do not mix on stderr.
    bar.finish();
    payroll::tell("zarvo: " + text + "\n");
  };
  const payroll::CloseOutcome done = payroll::close_or_undo(options);
  bar.finish();
  if (done.undone)
    std::printf("close %lld of run %lld undone: the values before it are back\n",
                static_cast<long long>(done.close_id), static_cast<long long>(done.run_id));
  else
    std::printf(
        "run %lld closed (close %lld): %s, %s reduced, %s moved\n", static_cast<long long>(done.run_id),
        static_cast<long long>(done.close_id), counted(done.loans, "loan", "loans").c_str(),
        counted(done.balances, "balance", "balances").c_str(), counted(done.dates, "date", "dates").c_str());
  // A close and an undo both end as Done; a failure leaves as an exception instead.
  return exit_status(Ending::Done);
}

}  // namespace zarvo::cli
