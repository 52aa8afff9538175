// What a payroll run is asked to do, as the command line gives it.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "zarvo/shard.h"

namespace zarvo::payroll {

enum class OutputFormat { Csv, Json };

// What happens when the ledger statement of a loan fails.
enum class SqlErrorPolicy {
  Ask,       // prompt "end or continue" on the terminal, one prompt at a time
  Stop,      // end the run with the message and a non-zero exit status
  Continue,  // report the message on stderr and go on
};

struct RunOptions {
  std::string db;                  // SQLite path or postgresql:// URL
  std::string period;              // CPR.CODIGO
  std::string payroll_type;        // TNM.CODIGO
  std::size_t threads = 0;         // 0: one per core
  std::vector<std::string> loans;  // only these N_PRESTAMO; empty: every loan
  Shard shard;                     // only the loans of this shard (of either source)
  OutputFormat format = OutputFormat::Csv;
  std::string output;  // file; empty: standard output
  std::string report;  // --report file (JSON); empty: none; "-": standard output (with an --output file)
  bool bom = false;    // a CSV output starts with a UTF-8 byte order mark, for spreadsheets
  SqlErrorPolicy on_sql_error = SqlErrorPolicy::Stop;
  bool force = false;  // run a period that has a closed run again
  // When set and it turns non-zero (a signal came), the run ends as the
  // user's "end" does: no further loan starts.
  const std::atomic<int>* interrupted = nullptr;
};

}  // namespace zarvo::payroll
