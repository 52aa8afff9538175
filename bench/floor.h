// The floor of a payroll run: exactly the statements the run needs for each
// loan (its two concept settings, the interest-method setting, the
// balances, the ledger statement and its rows, and with writes the
// rewritten installment) and nothing else, on the same number of threads
// with one connection each. The runner's cost per loan is measured against
// it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "bench/floor_writer.h"
#include "store/store.h"

namespace zarvo::bench {

struct FloorOptions {
  std::size_t threads = 1;
  // Each connection reads inside one read snapshot, as the runner's
  // workers do (on PostgreSQL in pipeline mode, see bench/floor_pipeline.h);
  // else each statement is a transaction of its own.
  bool snapshot = false;
  // Each loan also rewrites its MSP.CUOTA: with `snapshot` through one
  // writer connection, what is ready a transaction (see BatchWriter); else each rewrite
  // in a transaction of its own on the worker's connection.
  bool writes = false;
  // With `snapshot` on SQLite: each loan's statements one by one, as the
  // floor read before it read by claim (see bench/floor_sqlite_claims.h).
  bool per_loan = false;
  // With `snapshot` and `writes` on SQLite: the readers read only the
  // claims' MSP rows, so that what is timed is the writer's updates alone.
  bool writes_only = false;
};

struct FloorResult {
  std::size_t loans = 0;
  std::size_t ledger_rows = 0;
  std::size_t rewritten = 0;  // loans whose MSP.CUOTA was written and committed
  double seconds = 0;
};

// Runs the floor on `db`; throws the first failure any thread met (a
// failed statement, a rewrite that found no row) once all have stopped.
FloorResult run_floor(const std::string& db, const FloorOptions& options);

// One worker's reading of a claim of loans on its own connection.
class ClaimReader {
 public:
  virtual ~ClaimReader() = default;
  // Reads the MSP rows of `keys` (in key order) and every statement of
  // each of those loans; returns the ledger rows read. With `rewrites`,
  // each loan's new installment is appended there, for the writer.
  virtual std::size_t read(const std::vector<std::string>& keys, std::vector<Rewrite>* rewrites) = 0;
};

// The loan's ledger statement, worded as the module words it.
std::string ledger_statement(const std::string& empleado, const std::string& n_prestamo);

// Any positive installment serves the floor: the loan's amount over its
// term. Throws naming the loan when that is not a finite positive amount.
double floor_installment(const std::string& n_prestamo, double valor, double plazo);

// The statements of one loan of the benchmark's store, as the runner asked
// them before it read in a snapshot: its settings, its balance three times
// and its ledger statement; the ledger rows read. Throws when the ledger
// statement fails.
std::size_t floor_statements(store::Connection& connection, const std::string& n_prestamo,
                             const std::string& empleado);
// Inside a snapshot, which fixes them: the settings every loan reads, once
// per connection; then per loan its balance once and its ledger statement.
void floor_settings(store::Connection& connection);
std::size_t floor_snapshot_statements(store::Connection& connection, const std::string& n_prestamo,
                                      const std::string& empleado);
// The ledger statement of one loan and its rows; the rows read. Throws when
// it fails.
std::size_t ledger_rows(store::Connection& connection, const std::string& n_prestamo,
                        const std::string& empleado);

}  // namespace zarvo::bench
