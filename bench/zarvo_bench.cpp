// zarvo_bench: makes the benchmark's store and runs the floor program.
// bench/run.sh drives it together with the zarvo runner.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "bench/bench_store.h"
#include "bench/check_scan.h"
#include "bench/floor.h"
#include "store/store.h"

namespace {

// Leaves `db` without the benchmark's data: on a server every table of the
// schema is dropped (create_schema() makes them afresh); a SQLite file is
// removed with its journal files.
void empty_store(const std::string& db) {
  auto connection = zarvo::store::open(db, true);
  if (connection->backend() == "sqlite") {
    // Closes the connection first, so that the files are not removed from under it.
    connection.reset();
    // Given an error code, remove() does not throw, and a journal file that is not there is no
    // error to it.
    std::error_code ignored;
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(db + suffix, ignored);
    return;
  }
  for (const auto& table : zarvo::store::kTables) {
    // IF EXISTS lets a store with only some of the tables be emptied too. A failed drop shows in
    // the result's error text, so it is checked table by table.
    auto dropped = connection->pass_through("DROP TABLE IF EXISTS " + std::string(table.name));
    if (!dropped->error_text().empty())
      throw zarvo::store::StoreError(connection->display_name() + ": dropping " + std::string(table.name) +
                                     ": " + dropped->driver_error());
  }
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"zarvo benchmark tools"};
  // Exactly one subcommand must be given, which is why the code after the `make` and `scan`
  // branches can take `floor` for granted.
  app.require_subcommand(1);
  std::string db;
  std::size_t loans = 100000, ledger_rows = 5;
  auto* make = app.add_subcommand("store", "Make the benchmark's store");
  // All three subcommands write their --db to the same variable, which works because only one of
  // them can run.
  make->add_option("--db", db)->required();
  make->add_option("--loans", loans)->capture_default_str();
  make->add_option("--ledger-rows", ledger_rows)->capture_default_str();
  bool replace = false, rewriting = false;
  zarvo::bench::FloorOptions floor_options;
  make->add_flag("--replace", replace, "Drop what the store holds first (tables, or the file)");
  make->add_flag("--rewriting", rewriting,
                 "Store no installment, so that every loan derives and rewrites its own");
  auto* floor = app.add_subcommand("floor", "Issue only the statements a run needs");
  floor->add_option("--db", db)->required();
  // Zero and negative counts are turned down while parsing, before a store is opened.
  floor->add_option("--threads", floor_options.threads)->capture_default_str()->check(CLI::PositiveNumber);
  floor->add_flag("--snapshot", floor_options.snapshot,
                  "Each connection reads inside one read snapshot (on PostgreSQL, in pipeline mode)");
  floor->add_flag(
      "--per-loan", floor_options.per_loan,
      "With --snapshot on SQLite: each loan's statements one by one, not a claim's rows in three");
  floor->add_flag("--writes-only", floor_options.writes_only,
                  "With --snapshot --writes on SQLite: read only the loans' MSP rows, time the writer alone");
  floor->add_flag("--writes", floor_options.writes,
                  "Each loan also rewrites its MSP.CUOTA: with --snapshot through one writer, what is "
                  "ready (64 loans or more) a transaction; else a transaction each");
  auto* scan =
      app.add_subcommand("check-scan", "One SQL scan making the field checks of `zarvo check` (SQLite)");
  scan->add_option("--db", db)->required();
  // Returns from main() on a bad command line or a request for help, with the status CLI11 gives.
  CLI11_PARSE(app, argc, argv);

  try {
    if (*make) {
      // Must come before the open below: empty_store() uses a connection of its own, gone when it
      // returns, and on SQLite it removes the file itself.
      if (replace) empty_store(db);
      auto connection = zarvo::store::open(db, true);
      zarvo::bench::build_bench_store(*connection, loans, ledger_rows, rewriting);
      return 0;
    }
    if (*scan) {
      const auto checked = zarvo::bench::check_scan(db);
      std::printf("%zu loans %zu problems %.3f s\n", checked.loans, checked.problems, checked.seconds);
      // Output is buffered, so a full disk may show only at the flush; 5 is also the status zarvo
      // gives for output that could not be written.
      return std::fflush(stdout) == 0 ? 0 : 5;
    }
    const auto result = zarvo::bench::run_floor(db, floor_options);
    // The rate is loans over seconds: 2000 loans in 0.5 s print as 4000 loans/s. The line is left
    // open for the count of rewrites.
    std::printf("%zu loans %zu ledger rows %.3f s %.0f loans/s", result.loans, result.ledger_rows,
                result.seconds, static_cast<double>(result.loans) / result.seconds);
    if (floor_options.writes) std::printf(" %zu installments rewritten", result.rewritten);
    if (std::printf("\n") < 0 || std::fflush(stdout) != 0) return 5;
  } catch (const std::exception& e) {
    // Whatever was thrown while making, scanning or reading ends here as one line on stderr and
    // status 2.
    std::fprintf(stderr, "zarvo_bench: %s\n", e.what());
    return 2;
  }
  return 0;
}
