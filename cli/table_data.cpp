// zarvo import and export: the engine's loading and unloading of a table,
// and what it did.
#include <string>

#include "commands.h"
#include "exit_statuses.h"
#include "zarvo/message_text.h"

namespace zarvo::cli {

int import_table(const payroll::ImportOptions& options) {
  const payroll::Imported imported = payroll::import_table(
      options, [](const std::string& problem) { payroll::tell("zarvo: " + problem + "\n"); });
  payroll::tell("zarvo: " + std::to_string(imported.rows) + " row" + (imported.rows == 1 ? "" : "s") +
                " loaded into " + imported.table + (options.replace ? " (replaced)" : "") + "\n");
  return exit_status(Ending::Done);
}

int export_table(const payroll::ExportOptions& options) {
  const payroll::Exported exported = payroll::export_table(options);
  payroll::tell(
      "zarvo: " + std::to_string(exported.rows) + " row" + (exported.rows == 1 ? "" : "s") + " of " +
      exported.table + " written to " +
      (options.output.empty() ? std::string("standard output") : payroll::printable(options.output)) + "\n");
  return exit_status(Ending::Done);
}

}  // namespace zarvo::cli
