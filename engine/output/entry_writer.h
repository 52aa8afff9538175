// Writes the entries of a run: CSV (header empleado,n_prestamo,concepto,valor,
// one row per entry) or JSON (the same entries grouped per loan). Amounts
// are the shortest decimal text that reads back as the same real.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "output/loan_outcome.h"
#include "concurrency/removed_if_killed.h"
#include "zarvo/run_options.h"

namespace zarvo::payroll {

class EntryWriter {
 public:
  virtual ~EntryWriter() = default;
  virtual void loan(const LoanOutcome& outcome) = 0;
  // Writes what closes the output; only for a run that completed.
  virtual void finish() = 0;
};

// A CSV field as zarvo writes every CSV, quoted when it holds a comma, a quote or a
// line break (a quote inside doubled); otherwise exactly the text.
std::string entry_csv_field(std::string_view text);

// Writes the UTF-8 byte order mark that spreadsheets look for to tell a
// CSV file's encoding (zarvo's own readers skip it). Throws
// std::runtime_error when `out` fails.
void write_byte_order_mark(std::FILE* out);

// Writes to `out`, which stays owned by the caller.
std::unique_ptr<EntryWriter> make_entry_writer(OutputFormat format, std::FILE* out);

// Whether `a` and `b` name one file (by device and inode, or by resolved
// name when one does not exist yet).
bool same_file(const std::string& a, const std::string& b);

// The file of --output, checked and opened before any loan runs. A regular
// file appears under its name only once committed: until then it is a
// fresh file NAME.XXXXXX.partial beside it (created exclusively, never
// through a link), fsync'ed and renamed on commit(), removed if never
// committed. A FIFO, a device or a /dev/ or /proc/ name such as /dev/stdout
// is written in place. The name "-" is standard output, written as it
// goes and flushed (never closed) on commit(). Not safe across threads.
class OutputFile {
 public:
  // Throws zarvo::Error(InvalidRequest) when `path` is empty, is the store
  // `db` (same file or a companion -wal, -journal, -shm, by any name) or
  // holds non-text data (nothing may start then); std::runtime_error when it cannot be written. Messages name
  // the file by `flag`.
  OutputFile(std::string path, const std::string& db, std::string_view flag = "--output");
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  std::FILE* stream() const { return stream_; }
  // Flushes, syncs and closes, calls `before_rename` (if any) once the data
  // is on disk, then renames. Throws std::runtime_error on failure, and
  // whatever `before_rename` throws; either way the file is not put in
  // place and is removed.
  void commit(const std::function<void()>& before_rename = {});

 private:
  std::string path_;
  std::string partial_;                            // empty when written in place
  std::unique_ptr<RemovedIfKilled> partial_held_;  // until it is renamed or removed
  std::FILE* stream_ = nullptr;
  bool standard_output_ = false;  // "-": stdout, which stays open
};

}  // namespace zarvo::payroll
