// zarvo import and export: the engine's loading and unloading of a table,
// and what it did.
#include <string>

#include "commands.h"
#include "exit_statuses.h"
#include "zarvo/message_text.h"
#include "zarvo/progress_bar.h"

namespace zarvo::cli {

int import_table(payroll::ImportOptions options, bool progress) {
  payroll::ProgressBar bar(progress, "rows");
  // Declared after `bar`, so it is destroyed first, while the bar it refers to still exists, even
  // when the engine throws.
  const payroll::BarCleared cleared{bar};
  // `options` is this function's own copy, so the callback, which holds `bar` by reference, does
  // not end up in the caller's options.
  if (progress) options.progress = [&](std::size_t done, std::size_t total) { bar.update(done, total); };
  const payroll::Imported imported = payroll::import_table(options, [&](const std::string& problem) {
    // Ends the bar before the problem is told, so the message does not run into a half-drawn bar.
    bar.finish();
    payroll::tell("zarvo: " + problem + "\n");
  });
  bar.finish();
  payroll::tell("zarvo: " + std::to_string(imported.rows) + " row" + (imported.rows == 1 ? "" : "s") +
                " loaded into " + imported.table + (options.replace ? " (replaced)" : "") + "\n");
  return exit_status(Ending::Done);
}

int export_table(payroll::ExportOptions options, bool progress) {
  payroll::ProgressBar bar(progress, "rows");
  const payroll::BarCleared cleared{bar};
  if (progress) options.progress = [&](std::size_t done, std::size_t total) { bar.update(done, total); };
  const payroll::Exported exported = payroll::export_table(options);
  bar.finish();
  payroll::tell(
      "zarvo: " + std::to_string(exported.rows) + " row" + (exported.rows == 1 ? "" : "s") + " of " +
      exported.table + " written to " +
      (options.output.empty() ? std::string("standard output") : payroll::printable(options.output)) + "\n");
  return exit_status(Ending::Done);
}

}  // namespace zarvo::cli
