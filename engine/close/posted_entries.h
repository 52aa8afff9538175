// The entries a run posted, read back from its output file (CSV or JSON, as
// `zarvo run` writes them) together with the SHA-256 of the file's bytes, so
// that a close can check them against the digest the run journaled: a file
// whose digest matches is, byte for byte, what the run wrote.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "records/records.h"

namespace zarvo::payroll {

// An output file that cannot be read or is not an output of `zarvo run`.
class EntriesFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One loan's postings, in posting order.
struct PostedLoan {
  std::string n_prestamo;
  std::string empleado;
  std::vector<TabNEntry> entries;
};

struct PostedEntries {
  std::string sha256;             // of the file's bytes, 64 lower-case hex digits
  std::vector<PostedLoan> loans;  // in the file's order (N_PRESTAMO order)
};

// Reads `path`. Throws EntriesFileError when it cannot be read, is neither
// the CSV nor the JSON form of a run's output, names a loan twice apart,
// or holds an amount that is not a finite number.
PostedEntries read_posted_entries(const std::string& path);

}  // namespace zarvo::payroll
