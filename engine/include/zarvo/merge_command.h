// zarvo merge: the outputs of the shards of one period (zarvo run --shard
// K/N on several hosts) put together into exactly the output one whole run
// writes: loans in N_PRESTAMO byte order, each loan's entries in posting
// order, the CSV header once. Every text, amounts included, is copied as
// the shard wrote it, never re-rendered.
//
// Each input is read once, in order, a record (CSV) or a loan (JSON, whose
// run output holds one loan a line) at a time: memory stays flat whatever
// the size of the inputs.
#pragma once

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "zarvo/api.h"
#include "zarvo/run_options.h"

namespace zarvo::payroll {

struct MergeCount {
  std::size_t loans = 0;
  std::size_t entries = 0;
};

// Merges `inputs` (files written by zarvo run in `format`) into `out`.
// Throws zarvo::Error(Refused) for an input that cannot be read, is not that
// format, has loans out of order, or holds a loan another input holds too
// (what was written before then is incomplete output); std::runtime_error
// when `out` fails. When `interrupted` turns non-zero it stops early (the
// output is then incomplete; the caller looks at the flag).
ZARVO_ENGINE_API MergeCount merge_outputs(const std::vector<std::string>& inputs, OutputFormat format,
                                          std::FILE* out, const std::atomic<int>* interrupted = nullptr);

struct MergeOptions {
  std::vector<std::string> inputs;  // at least one
  OutputFormat format = OutputFormat::Csv;
  std::string output;  // file, written as run's --output is; empty: standard output
  bool bom = false;    // a CSV output starts with a UTF-8 byte order mark, for spreadsheets
  // A store whose run journal the inputs are checked against first (each
  // input a completed run's output, every shard of one period once);
  // empty: not checked.
  std::string db;
  const std::atomic<int>* interrupted = nullptr;
};

struct MergeResult {
  MergeCount count;
  bool written_to_file = false;  // the --output file is in place
};

// The command: merges the inputs into options.output, or into `out` when
// that is empty. Throws zarvo::Error: InvalidRequest for an --output that
// is an input or not a text file; CannotStart when the store of `db`
// cannot be opened or has no schema; Refused for an input refused (named
// with its line, or not as the journal has it; notes() say what was left);
// OutputFailed when the output could not be written; Interrupted by a
// signal. But for a result, an --output file is not written.
ZARVO_ENGINE_API MergeResult merge(const MergeOptions& options, std::FILE* out);

}  // namespace zarvo::payroll
