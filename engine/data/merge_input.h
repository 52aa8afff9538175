// One input of zarvo merge: a run's CSV or JSON output, read one item at
// a time (an entry row, or a JSON loan), each checked to be what a run
// writes before it is handed out.
//
// A run writes every row and every loan in one shape (no quote a field
// does not need, LF line ends, fields within their bounds, amounts as
// render_real() prints them), and an item in that shape is only located:
// its key found and its bytes handed out as they were read, to be copied
// through. An item in any other shape is parsed in full, as CSV by the CSV
// reader from that row on, as JSON by the JSON parser for that line, and
// written out as the run's writer would write it, or refused. Either way
// the items, their texts and the refusals are the same.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zarvo/run_options.h"

namespace zarvo::payroll {

// The first line of a run's CSV output, without its line end.
inline constexpr std::string_view kEntryCsvHeader = "empleado,n_prestamo,concepto,valor";

struct MergeItem {
  std::string_view key;   // N_PRESTAMO as stored
  std::string_view text;  // what goes out for it: a CSV row with its line end, a JSON loan without its comma
  std::size_t line = 0;   // where it starts, from 1
};

// Throws MergeRefused (zarvo/merge_command.h) naming `file` and, when
// not 0, the line.
[[noreturn]] void refuse_input(const std::string& file, std::size_t line, const std::string& why);

class MergeInput {
 public:
  virtual ~MergeInput();
  MergeInput(const MergeInput&) = delete;
  MergeInput& operator=(const MergeInput&) = delete;
  const std::string& name() const { return name_; }
  // The next item, valid until the next call; none at the end. Throws
  // MergeRefused for what no run writes, or a read that failed.
  virtual std::optional<MergeItem> next() = 0;
  // Whether two items in a row with the same key are one loan (CSV rows)
  // rather than a loan written twice (JSON).
  virtual bool rows_per_loan() const = 0;

 protected:
  // Opens `name`; throws MergeRefused when it cannot.
  explicit MergeInput(std::string name);
  std::FILE* file() const { return file_; }

 private:
  std::string name_;
  std::FILE* file_ = nullptr;
};

// Opens `name` as a run's output in `format` and reads its start (the CSV
// header, the JSON "["). Throws MergeRefused.
std::unique_ptr<MergeInput> open_merge_input(const std::string& name, OutputFormat format);

}  // namespace zarvo::payroll
