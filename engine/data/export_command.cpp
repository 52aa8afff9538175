#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fmt/core.h>
#include <memory>

#include "zarvo/error.h"
#include "data/csv_export.h"
#include "zarvo/data_commands.h"
#include "zarvo/interruption.h"
#include "output/entry_writer.h"
#include "text/message_text.h"
#include "data/table_name.h"
#include "store/store.h"

namespace zarvo::payroll {

namespace {

// A signal ended the export: what was read is dropped, --output removed.
Error interrupted_export(int signal, bool to_file) {
  return Error::interrupted(signal,
                            std::string("the export was interrupted; ") +
                                (to_file ? "the output was not written" : "standard output is incomplete"));
}

}  // namespace

Exported export_table(const ExportOptions& options) {
  const std::string& output = options.output;
  const auto signal = [&] { return options.interrupted ? options.interrupted->load() : 0; };
  // Looked at before the store opens: a closed descriptor 1 would be
  // handed to the store's file or socket, and the rows written into it.
  if (output.empty() && ::fcntl(STDOUT_FILENO, F_GETFD) == -1)
    throw Error(ErrorKind::OutputFailed, "standard output is closed; nothing was written");
  std::unique_ptr<store::Connection> connection;
  store::Table table;
  try {
    connection = store::open(options.db, store::Access::read_only);
    table = resolve_table(*connection, options.table);
  } catch (const Error&) {
    throw;
  } catch (const std::exception& e) {
    throw Error(ErrorKind::CannotStart, printable(e.what()));
  }
  std::unique_ptr<OutputFile> file;
  try {
    if (!output.empty()) file = std::make_unique<OutputFile>(output, options.db);
  } catch (const std::exception& e) {
    throw Error(ErrorKind::OutputFailed, printable(e.what()));
  }
  Exported result;
  result.table = store::schema_of(table).name;
  try {
    // Counted first only for the progress: the rows written are what is reported.
    const std::size_t total = options.progress ? connection->count(table) : 0;
    std::FILE* out = file ? file->stream() : stdout;
    if (options.bom) write_byte_order_mark(out);
    result.rows = export_csv(*connection, table, out, options.interrupted, [&](std::size_t done) {
      if (options.progress) options.progress(done, total);
    });
    if (signal() != 0) throw interrupted_export(signal(), file != nullptr);
  } catch (const Error& e) {
    // Stopped between rows: told as a signal that came while writing.
    if (e.kind() == ErrorKind::Interrupted) throw interrupted_export(e.signal(), file != nullptr);
    if (e.kind() != ErrorKind::Refused) throw;
    // The message's values are escaped where it was made.
    throw Error(ErrorKind::Refused, std::string(e.what()) + "; import would not take it back")
        .with_note(result.table + " not exported; " +
                   (file ? "nothing was written to " + printable(output)
                         : std::string("standard output is incomplete")));
  } catch (const store::StoreError& e) {
    if (signal() != 0) throw interrupted_export(signal(), file != nullptr);
    throw Error(ErrorKind::CannotStart, printable(e.what()));
  } catch (const std::exception& e) {
    // A write the signal broke off is the interruption, not a failed output.
    if (signal() != 0) throw interrupted_export(signal(), file != nullptr);
    throw Error(ErrorKind::OutputFailed, printable(e.what()));
  }
  try {
    if (file) file->commit();
  } catch (const std::exception& e) {
    throw Error(ErrorKind::OutputFailed, printable(e.what()));
  }
  return result;
}

}  // namespace zarvo::payroll
