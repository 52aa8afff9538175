/*
 * Loads CSV rows from a file or standard input into one store table and returns the table's name
 * and the number of rows loaded. The options are checked first, then the store is opened and the
 * table resolved, and the input file is opened last, so a bad option is refused before the store
 * is touched. import_csv does the loading and reports through the callbacks; its result is turned
 * here into a return value or an Error.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <fmt/core.h>
#include <memory>

#include "zarvo/error.h"
#include "data/csv_import.h"
#include "data/csv_record_count.h"
#include "csv/text_encoding.h"
#include "zarvo/data_commands.h"
#include "zarvo/interruption.h"
#include "text/message_text.h"
#include "data/table_name.h"
#include "store/store.h"

namespace zarvo::payroll {
namespace {

// Lets a unique_ptr close a stream it owns; unique_ptr does not call it for a null pointer.
struct CloseFile {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The rows of a regular file after its header, for the progress; 0
// (not known) for a pipe, or when no progress is told.
std::size_t rows_of(std::FILE* file, bool counted) {
  const std::size_t records = counted ? csv_records(file) : 0;
  // The header counts as a record, so 5 records give 4 rows; testing for 0 first keeps the
  // unsigned subtraction from wrapping to a huge total.
  return records > 0 ? records - 1 : 0;
}

}  // namespace

Imported import_table(const ImportOptions& options, const std::function<void(const std::string&)>& problem) {
  ImportFormat format;
  const auto encoding = encoding_named(options.encoding);
  if (!encoding)
    throw Error(
        ErrorKind::InvalidRequest,
        fmt::format("--encoding {}: not one of utf-8, latin-1, windows-1252", shown_value(options.encoding)));
  if (options.delimiter != ',' && options.delimiter != ';' && options.delimiter != '|' &&
      options.delimiter != '\t')
    throw Error(ErrorKind::InvalidRequest, fmt::format("--delimiter {}: not one of , ; | tab",
                                                       shown_value(std::string(1, options.delimiter))));
  format.csv = CsvFormat{options.delimiter, *encoding};
  format.decimal_comma = options.decimal_comma;
  // Looked at before the store opens: a closed descriptor 0 would be
  // handed to the store's file or socket, and read as the CSV.
  if (options.file == "-" && ::fcntl(STDIN_FILENO, F_GETFD) == -1)
    throw Error(ErrorKind::Refused, "standard input is closed; nothing was loaded");
  std::unique_ptr<store::Connection> connection;
  store::Table table;
  try {
    connection = store::open(options.db);
    table = resolve_table(*connection, options.table);
  } catch (const Error&) {
    // An Error keeps its own kind; other standard exceptions become CannotStart.
    throw;
  } catch (const std::exception& e) {
    throw Error(ErrorKind::CannotStart, printable(e.what()));
  }

  const bool from_stdin = options.file == "-";
  // Escaped for messages only: the open below uses options.file as given.
  const std::string name = from_stdin ? "(stdin)" : printable(options.file);
  // Stays empty for standard input, so returning or throwing never closes stdin.
  std::unique_ptr<std::FILE, CloseFile> owned;
  if (!from_stdin) {
    owned.reset(std::fopen(options.file.c_str(), "rb"));
    if (!owned)
      throw Error(ErrorKind::Refused, fmt::format("cannot read {}: {}", name, std::strerror(errno)));
  }
  std::FILE* in = from_stdin ? stdin : owned.get();

  ImportCallbacks callbacks;
  // `problem` may be empty, and calling an empty std::function throws.
  callbacks.report = [&](const std::string& text) {
    if (problem) problem(text);
  };
  callbacks.progress = options.progress;
  callbacks.interrupted = options.interrupted;
  const std::string table_name(store::schema_of(table).name);
  Imported result;
  result.table = table_name;
  try {
    const auto loaded =
        import_csv(*connection, table, in, name, rows_of(in, static_cast<bool>(options.progress)),
                   options.replace, callbacks, format);
    // Tested before `loaded`, so that an interrupted import is told as the signal and not as a
    // refusal.
    if (loaded.signal != 0)
      throw Error::interrupted(
          loaded.signal, fmt::format("the import was interrupted; nothing was loaded into {}", table_name));
    if (!loaded.loaded)
      throw Error(ErrorKind::Refused,
                  fmt::format("{} refused ({} problem{}); nothing was loaded into {}", name, loaded.problems,
                              loaded.problems == 1 ? "" : "s", table_name));
    result.rows = loaded.rows;
    return result;
  } catch (const Error&) {
    // Passes on the interruption and the refusal thrown above, which would otherwise risk being
    // retold as LoadFailed.
    throw;
  } catch (const std::exception& e) {
    throw Error(ErrorKind::LoadFailed, printable(e.what()))
        .with_note(fmt::format("nothing was loaded into {}", table_name));
  }
}

}  // namespace zarvo::payroll
