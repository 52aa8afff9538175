// The benchmark's store: loans that all take the same path through the run
// (installment without due check, interest, percentage charge), about
// `ledger_rows` ledger rows each, so that the runner and the floor program
// issue the same statements for every loan.
#pragma once

#include <cstddef>

#include "store/store.h"

namespace zarvo::bench {

inline constexpr const char* kPeriod = "BENCH";
inline constexpr const char* kPayrollType = "MENS";

// `rewriting`: the loans store no installment (CUOTA 0), so that every loan
// derives its own and rewrites MSP.
void build_bench_store(store::Connection& connection, std::size_t loans, std::size_t ledger_rows,
                       bool rewriting = false);

}  // namespace zarvo::bench
