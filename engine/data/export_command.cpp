#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fmt/core.h>
#include <memory>

#include "zarvo/commands.h"
#include "data/csv_export.h"
#include "zarvo/data_commands.h"
#include "zarvo/interruption.h"
#include "output/entry_writer.h"
#include "text/message_text.h"
#include "output/progress_bar.h"
#include "data/table_name.h"
#include "store/store.h"

namespace zarvo::payroll {

namespace {

// A signal ended the export: what was read is dropped, --output removed.
int report_interruption(int signal, bool to_file) {
  tell("zarvo: the export was interrupted; {}\n",
       to_file ? "the output was not written" : "standard output is incomplete");
  return interrupted_status(signal);
}

}  // namespace

int export_command(const std::string& db, const std::string& table_name, const std::string& output,
                   const std::atomic<int>* interrupted, bool progress, bool bom) {
  const auto signal = [&] { return interrupted ? interrupted->load() : 0; };
  // Looked at before the store opens: a closed descriptor 1 would be
  // handed to the store's file or socket, and the rows written into it.
  if (output.empty() && ::fcntl(STDOUT_FILENO, F_GETFD) == -1) {
    tell("zarvo: standard output is closed; nothing was written\n");
    return kExitOutput;
  }
  std::unique_ptr<store::Connection> connection;
  store::Table table;
  try {
    connection = store::open(db, store::Access::read_only);
    const int status = resolve_table(*connection, table_name, table);
    if (status != kExitOk) return status;
  } catch (const std::exception& e) {
    tell("zarvo: {}\n", printable(e.what()));
    return kExitCannotStart;
  }
  std::unique_ptr<OutputFile> file;
  try {
    if (!output.empty()) file = std::make_unique<OutputFile>(output, db);
  } catch (const std::exception& e) {
    tell("zarvo: {}\n", printable(e.what()));
    return kExitOutput;
  }
  std::size_t rows = 0;
  ProgressBar bar(progress, "rows");
  try {
    // Counted first only for the bar: the rows written are what is reported.
    const std::size_t total = progress ? connection->count(table) : 0;
    std::FILE* out = file ? file->stream() : stdout;
    if (bom) write_byte_order_mark(out);
    rows =
        export_csv(*connection, table, out, interrupted, [&](std::size_t done) { bar.update(done, total); });
    bar.finish();
    if (signal() != 0) return report_interruption(signal(), file != nullptr);
  } catch (const ExportRefused& e) {
    bar.finish();
    // The message's values are escaped where it was made.
    tell("zarvo: {}; import would not take it back\nzarvo: {} not exported; {}\n", e.what(),
         store::schema_of(table).name,
         file ? "nothing was written to " + printable(output) : std::string("standard output is incomplete"));
    return kExitExportRefused;
  } catch (const store::StoreError& e) {
    bar.finish();
    if (signal() != 0) return report_interruption(signal(), file != nullptr);
    tell("zarvo: {}\n", printable(e.what()));
    return kExitCannotStart;
  } catch (const std::exception& e) {
    // A write the signal broke off is the interruption, not a failed output.
    bar.finish();
    if (signal() != 0) return report_interruption(signal(), file != nullptr);
    tell("zarvo: {}\n", printable(e.what()));
    return kExitOutput;
  }
  try {
    if (file) file->commit();
  } catch (const std::exception& e) {
    tell("zarvo: {}\n", printable(e.what()));
    return kExitOutput;
  }
  tell("zarvo: {} row{} of {} written to {}\n", rows, rows == 1 ? "" : "s", store::schema_of(table).name,
       output.empty() ? "standard output" : printable(output));
  return kExitOk;
}

}  // namespace zarvo::payroll
