// zarvo_bench: makes the benchmark's store and runs the floor program.
// bench/run.sh drives it together with the zarvo runner.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <thread>

#include "bench/bench_store.h"
#include "bench/floor.h"
#include "store/store.h"

int main(int argc, char** argv) {
  CLI::App app{"zarvo benchmark tools"};
  app.require_subcommand(1);
  std::string db;
  std::size_t loans = 100000, ledger_rows = 5, threads = 1;
  auto* make = app.add_subcommand("store", "Make the benchmark's store");
  make->add_option("--db", db)->required();
  make->add_option("--loans", loans)->capture_default_str();
  make->add_option("--ledger-rows", ledger_rows)->capture_default_str();
  auto* floor = app.add_subcommand("floor", "Issue only the statements a run needs");
  floor->add_option("--db", db)->required();
  floor->add_option("--threads", threads)->capture_default_str();
  CLI11_PARSE(app, argc, argv);

  try {
    if (*make) {
      auto connection = zarvo::store::open(db, true);
      zarvo::bench::build_bench_store(*connection, loans, ledger_rows);
      return 0;
    }
    const auto result = zarvo::bench::run_floor(db, threads);
    std::printf("%zu loans %zu ledger rows %.3f s %.0f loans/s\n", result.loans, result.ledger_rows,
                result.seconds, static_cast<double>(result.loans) / result.seconds);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zarvo_bench: %s\n", e.what());
    return 2;
  }
  return 0;
}
