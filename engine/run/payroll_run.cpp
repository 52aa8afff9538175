#include "run/payroll_run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <thread>

#include "concurrency/background_job.h"
#include "load/loan_source.h"
#include "run/loan_pipeline.h"
#include "run/loan_runner.h"
#include "run/sql_error_policy.h"
#include "store/store.h"

namespace zarvo::payroll {
namespace {

std::size_t worker_count(const RunOptions& options) {
  if (options.threads > 0) return options.threads;
  return std::max<std::size_t>(1, std::thread::hardware_concurrency());
}

// Ends the read snapshots of a run's connections however the run ends.
class Snapshots {
 public:
  // Starts one on each of `connections`, one after another before any loan
  // runs (and so before the run writes anything): together they see one
  // state of the store. True when the backend holds them.
  explicit Snapshots(const std::vector<store::Connection*>& connections) : connections_(connections) {
    for (store::Connection* connection : connections_) held_ = connection->begin_snapshot();
  }
  ~Snapshots() {
    for (store::Connection* connection : connections_) {
      try {
        connection->end_snapshot();
      } catch (const store::StoreError&) {
        // Only reads were made in it: nothing is lost, and the connection closes next.
      }
    }
  }
  Snapshots(const Snapshots&) = delete;
  Snapshots& operator=(const Snapshots&) = delete;
  bool held() const { return held_; }

 private:
  std::vector<store::Connection*> connections_;
  bool held_ = false;
};

// A run's connections: the main one (loading, paging), one per worker and
// the writer's.
struct RunConnections {
  std::unique_ptr<store::Connection> main;
  std::vector<std::unique_ptr<store::Connection>> workers;
  std::unique_ptr<store::Connection> writer;

  std::vector<store::Connection*> worker_list() const {
    std::vector<store::Connection*> list;
    for (const auto& connection : workers) list.push_back(connection.get());
    return list;
  }
  // Every connection that reads in the run's snapshot: the workers', then the main one.
  std::vector<store::Connection*> readers() const {
    std::vector<store::Connection*> list = worker_list();
    list.push_back(main.get());
    return list;
  }
};

// The period and payroll type the run is for, loaded and checked.
RunContext load_run_context(store::Connection& connection, const RunOptions& options,
                            const std::atomic<bool>& ended) {
  RunContext context;
  context.cpr = load_period(connection, options.period);
  context.tnm = load_payroll_type(connection, options.payroll_type);
  context.ended = &ended;
  return context;
}

// Opens a connection for each of `workers` and the writer's, all at once:
// on a server each costs round trips of its own (the authentication). Loans
// only read; what they write goes through the writer, in loan order, a
// batch at a time. What the first connection in that order that failed
// threw is thrown, once every attempt has ended.
void open_loan_connections(RunConnections& connections, const std::string& db, std::size_t workers) {
  std::vector<std::unique_ptr<store::Connection>> opened(workers + 1);
  std::vector<std::exception_ptr> failures(workers + 1);
  {
    std::vector<std::jthread> openers;
    openers.reserve(workers + 1);
    for (std::size_t i = 0; i <= workers; ++i)
      openers.emplace_back([&db, &opened, &failures, i] {
        try {
          opened[i] = store::open(db);
        } catch (...) {
          failures[i] = std::current_exception();
        }
      });
  }
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
  for (std::size_t i = 0; i < workers; ++i) connections.workers.push_back(std::move(opened[i]));
  connections.writer = std::move(opened[workers]);
}

// Starts the run's journal row through `started_sink`, if any, and has the
// trace lines carry its id. The writer holds no snapshot: a journal row
// written there is committed at once.
void start_journal(store::Connection& writer, const StartSink& started_sink, const RunContext& context) {
  if (!started_sink) return;
  const std::optional<std::int64_t> run_id = started_sink(writer, context.cpr, context.tnm);
  writer.set_trace_run(run_id);
}

// The ledger check (into `ledger`) and the twin keys of MSP and SALDO, at
// once: the keys of MSP on the main connection, those of SALDO on the last
// worker's (when there are two workers or more), the ledger on the others.
// Each is one scan of an index; side by side they cost the longest of them.
TwinKeys check_ledger_and_keys(const RunConnections& connections, LedgerProblems& ledger) {
  std::vector<store::Connection*> checkers = connections.worker_list();
  store::Connection* balances = checkers.size() > 1 ? checkers.back() : connections.main.get();
  if (checkers.size() > 1) checkers.pop_back();
  TwinKeys twins;
  BackgroundJob loans_job, balances_job;
  loans_job.start([&] { twins.loans = find_twin_loans(*connections.main); });
  if (balances != connections.main.get())
    balances_job.start([&] { twins.balances = find_twin_balances(*balances); });
  ledger = check_ledger(std::vector<store::RunData*>(checkers.begin(), checkers.end()));
  loans_job.wait();
  if (balances == connections.main.get())
    twins.balances = find_twin_balances(*balances);
  else
    balances_job.wait();
  return twins;
}

// Seconds from `started` to now, for the summary.
double seconds_since(std::chrono::steady_clock::time_point started) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

}  // namespace

void for_each_loan(store::Connection& connection, const std::vector<std::string>& loans,
                   const std::function<void(LoanOutcome)>& unpageable,
                   const std::function<void(const store::Row&)>& each) {
  LoanSource source(connection, loans);
  source.report_unpageable([&](const UnpageableLoan& loan) { unpageable(unpageable_outcome(loan)); });
  for (auto page = source.next_page(kLoanPage); !page.empty(); page = source.next_page(kLoanPage))
    for (const store::Row& row : page) each(row);
}

RunSummary run_payroll(const RunOptions& options, const OutcomeSink& sink, const ProgressSink& progress,
                       const StartSink& started_sink) {
  const auto started = std::chrono::steady_clock::now();
  // Open the store and check its schema; load the period and payroll type.
  RunConnections connections{open_store(options.db), {}, {}};
  std::atomic<bool> ended{false};
  RunContext context = load_run_context(*connections.main, options, ended);
  const std::size_t workers = worker_count(options);
  open_loan_connections(connections, options.db, workers);
  // One state of the store for every reader; the ledger and the keys
  // checked once in it.
  const Snapshots snapshots(connections.readers());
  LedgerProblems ledger;
  const TwinKeys twins = check_ledger_and_keys(connections, ledger);
  context.ledger = &ledger;
  context.twins = &twins;
  LoanSource source(*connections.main, options.loans, options.shard);
  start_journal(*connections.writer, started_sink, context);
  // Page the loans through the workers, write them and hand them out in order.
  const ScopedSqlErrorPolicy policy(options.on_sql_error, ended);
  RunSummary summary = run_loans(options, source, connections.worker_list(), *connections.writer,
                                 snapshots.held(), context, ended, sink, progress);
  summary.seconds = seconds_since(started);
  return summary;
}

}  // namespace zarvo::payroll
