// Google Benchmark of one loan: the runner's work for a loan (load, check,
// ZARVO, take its entries) against the floor of the statements that loan
// needs. Both run on the same store, on one thread.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "bench/bench_store.h"
#include "bench/floor.h"
#include "engine/run/loan_runner.h"
#include "engine/run/payroll_run.h"
#include "store/store.h"

namespace {

using namespace zarvo;

constexpr std::size_t kLoans = 2000;

// One store for the whole benchmark program, removed at exit.
struct BenchStore {
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("zarvo-loan-bench-" + std::to_string(::getpid()) + ".db");
  std::vector<store::Row> loans;
  BenchStore() {
    auto connection = store::open(path.string(), true);
    bench::build_bench_store(*connection, kLoans, 5);
    std::string after;
    for (;;) {
      auto page = connection->rows_after(store::Table::MSP, after, 512);
      if (page.empty()) break;
      after = std::get<std::string>(page.back()[0]);
      for (auto& row : page) loans.push_back(std::move(row));
    }
  }
  ~BenchStore() {
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
  }
};

BenchStore& bench_store() {
  static BenchStore s;
  return s;
}

void BM_RunnerPerLoan(benchmark::State& state) {
  BenchStore& s = bench_store();
  auto connection = store::open(s.path.string());
  payroll::RunContext context;
  context.cpr = payroll::load_period(*connection, bench::kPeriod);
  context.tnm = payroll::load_payroll_type(*connection, bench::kPayrollType);
  payroll::LoanRunner runner(*connection, *connection, context);
  std::size_t i = 0;
  for (auto _ : state) {
    auto outcome = runner.run(s.loans[i++ % s.loans.size()]);
    benchmark::DoNotOptimize(outcome);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_RunnerPerLoan);

void BM_FloorPerLoan(benchmark::State& state) {
  BenchStore& s = bench_store();
  auto connection = store::open(s.path.string());
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& row = s.loans[i++ % s.loans.size()];
    const std::size_t rows =
        bench::floor_statements(*connection, std::get<std::string>(row[0]), std::get<std::string>(row[1]));
    benchmark::DoNotOptimize(rows);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_FloorPerLoan);

}  // namespace

BENCHMARK_MAIN();
