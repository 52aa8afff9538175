// The floor of a payroll run: exactly the statements the run needs for each
// loan (its two concept settings, the interest-method setting, the
// balances, the ledger statement and its rows) and nothing else, on the
// same number of threads with one connection each. The runner's cost per
// loan is measured against it.
#pragma once

#include <cstddef>
#include <string>

#include "store/store.h"

namespace zarvo::bench {

struct FloorResult {
  std::size_t loans = 0;
  std::size_t ledger_rows = 0;
  double seconds = 0;
};

// `snapshot`: each connection reads inside one read snapshot
// (Connection::begin_snapshot()), as the runner's workers do.
FloorResult run_floor(const std::string& db, std::size_t threads, bool snapshot = false);

// The statements of one loan of the benchmark's store; the ledger rows read.
std::size_t floor_statements(store::Connection& connection, const std::string& n_prestamo,
                             const std::string& empleado);

}  // namespace zarvo::bench
