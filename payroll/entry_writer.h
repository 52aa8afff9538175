// Writes the entries of a run: CSV (header empleado,n_prestamo,concepto,valor,
// one row per entry) or JSON (the same entries grouped per loan). Amounts
// are the shortest decimal text that reads back as the same real.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "payroll/loan_outcome.h"
#include "payroll/run_options.h"

namespace zarvo::payroll {

class EntryWriter {
 public:
  virtual ~EntryWriter() = default;
  virtual void loan(const LoanOutcome& outcome) = 0;
  // Writes what closes the output; only for a run that completed.
  virtual void finish() = 0;
};

// Writes to `out`, which stays owned by the caller.
std::unique_ptr<EntryWriter> make_entry_writer(OutputFormat format, std::FILE* out);

// An output file that appears under its name only once committed: written
// as NAME.partial, renamed on commit(), removed if never committed.
class OutputFile {
 public:
  explicit OutputFile(std::string path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  std::FILE* stream() const { return stream_; }
  // Flushes, closes and renames; throws std::runtime_error on failure.
  void commit();

 private:
  std::string path_;
  std::string partial_;
  std::FILE* stream_ = nullptr;
};

}  // namespace zarvo::payroll
