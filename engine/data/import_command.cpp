#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fmt/core.h>
#include <memory>

#include "zarvo/commands.h"
#include "data/csv_import.h"
#include "data/csv_record_count.h"
#include "csv/text_encoding.h"
#include "zarvo/data_commands.h"
#include "zarvo/interruption.h"
#include "text/message_text.h"
#include "output/progress_bar.h"
#include "data/table_name.h"
#include "store/store.h"

namespace zarvo::payroll {
namespace {

struct CloseFile {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The rows of a regular file after its header, for the progress bar; 0
// (not known) for a pipe, or when the bar is not drawn.
std::size_t rows_of(std::FILE* file, bool counted) {
  const std::size_t records = counted ? csv_records(file) : 0;
  return records > 0 ? records - 1 : 0;
}

}  // namespace

int import_command(const ImportOptions& options) {
  ImportFormat format;
  const auto encoding = encoding_named(options.encoding);
  if (!encoding) {
    tell("zarvo: --encoding {}: not one of utf-8, latin-1, windows-1252\n", shown_value(options.encoding));
    return kExitUsage;
  }
  if (options.delimiter != ',' && options.delimiter != ';' && options.delimiter != '|' &&
      options.delimiter != '\t') {
    tell("zarvo: --delimiter {}: not one of , ; | tab\n", shown_value(std::string(1, options.delimiter)));
    return kExitUsage;
  }
  format.csv = CsvFormat{options.delimiter, *encoding};
  format.decimal_comma = options.decimal_comma;
  // Looked at before the store opens: a closed descriptor 0 would be
  // handed to the store's file or socket, and read as the CSV.
  if (options.file == "-" && ::fcntl(STDIN_FILENO, F_GETFD) == -1) {
    tell("zarvo: standard input is closed; nothing was loaded\n");
    return kExitFileRefused;
  }
  std::unique_ptr<store::Connection> connection;
  store::Table table;
  try {
    connection = store::open(options.db);
    const int status = resolve_table(*connection, options.table, table);
    if (status != kExitOk) return status;
  } catch (const std::exception& e) {
    tell("zarvo: {}\n", printable(e.what()));
    return kExitCannotStart;
  }

  const bool from_stdin = options.file == "-";
  const std::string name = from_stdin ? "(stdin)" : printable(options.file);
  std::unique_ptr<std::FILE, CloseFile> owned;
  if (!from_stdin) {
    owned.reset(std::fopen(options.file.c_str(), "rb"));
    if (!owned) {
      tell("zarvo: cannot read {}: {}\n", name, std::strerror(errno));
      return kExitFileRefused;
    }
  }
  std::FILE* in = from_stdin ? stdin : owned.get();

  ProgressBar bar(options.progress, "rows");
  ImportCallbacks callbacks;
  callbacks.report = [&](const std::string& problem) {
    bar.finish();
    tell("zarvo: {}\n", problem);
  };
  callbacks.progress = [&](std::size_t done, std::size_t total) { bar.update(done, total); };
  callbacks.interrupted = options.interrupted;
  const std::string table_name(store::schema_of(table).name);
  try {
    const ImportResult result = import_csv(*connection, table, in, name, rows_of(in, options.progress),
                                           options.replace, callbacks, format);
    bar.finish();
    if (result.signal != 0) {
      tell("zarvo: the import was interrupted; nothing was loaded into {}\n", table_name);
      return interrupted_status(result.signal);
    }
    if (!result.loaded) {
      tell("zarvo: {} refused ({} problem{}); nothing was loaded into {}\n", name, result.problems,
           result.problems == 1 ? "" : "s", table_name);
      return kExitFileRefused;
    }
    tell("zarvo: {} row{} loaded into {}{}\n", result.rows, result.rows == 1 ? "" : "s", table_name,
         options.replace ? " (replaced)" : "");
    return kExitOk;
  } catch (const std::exception& e) {
    bar.finish();
    tell("zarvo: {}\nzarvo: nothing was loaded into {}\n", printable(e.what()), table_name);
    return kExitCannotStart;
  }
}

}  // namespace zarvo::payroll
