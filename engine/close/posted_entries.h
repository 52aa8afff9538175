// The entries a run posted, read back from its output file (CSV or JSON, as
// `zarvo run` writes them) a loan at a time, together with the SHA-256 of
// the file's bytes, so that a close can check them against the digest the
// run journaled: a file whose digest matches is, byte for byte, what the
// run wrote. Memory stays that of one loan whatever the file's size: no
// field is gathered past the longest a run writes.
#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "records/records.h"
#include "zarvo/error.h"

namespace zarvo::payroll {

// An output file that cannot be read or is not an output of `zarvo run`.
// Refused, with kReadingEntries as its step, so that it is not taken for a
// close refused by the store's rows.
inline constexpr const char* kReadingEntries = "reading the entries file";
inline Error entries_file_error(const std::string& why) {
  return Error(ErrorKind::Refused, why, ErrorPlace{"", "", kReadingEntries});
}

// One loan's postings, in posting order.
struct PostedLoan {
  std::string n_prestamo;
  std::string empleado;
  std::vector<TabNEntry> entries;
};

// The most bytes a field of an entries file may take as written (quoted or
// escaped): that of the longest value a run writes in it, each byte
// escaped as JSON's longest escape (\u00XX) writes it.
std::size_t longest_entries_field();

// One entries file, read once from its start. Not safe across threads.
class EntriesFile {
 public:
  // Opens `path`. Throws entries_file_error() when it cannot be opened (a
  // missing file, a folder).
  explicit EntriesFile(const std::string& path);
  ~EntriesFile();
  EntriesFile(const EntriesFile&) = delete;
  EntriesFile& operator=(const EntriesFile&) = delete;

  // Hands each loan to `each`, in the file's order. Throws entries_file_error()
  // when a read fails, the file is neither the CSV nor the JSON form of a
  // run's output, a field is longer than longest_entries_field(), a loan
  // does not sort after the one before (a run writes each once, in
  // N_PRESTAMO order), or an amount is not a finite number; what `each`
  // throws goes through. Call once.
  void read_loans(const std::function<void(PostedLoan&&)>& each);

  // The SHA-256 of the file's bytes, 64 lower-case hex digits: what was not
  // read yet (after a failure or an exception of `each`) is read first.
  // Throws entries_file_error() when that read fails.
  std::string sha256();

  // Bytes read so far.
  std::size_t bytes_read() const;

  // The source the parsers read, counting and hashing every byte.
  struct Source;

 private:
  std::string path_;
  std::unique_ptr<Source> source_;
};

}  // namespace zarvo::payroll
