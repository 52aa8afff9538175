#include "payroll_run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "datalib/record_codec.h"
#include "deferred_writes.h"
#include "loan_runner.h"
#include "sql_error_policy.h"
#include "records/text_rules.h"
#include "store/store.h"

namespace zarvo::payroll {
namespace {

constexpr std::size_t kWindow = 4096;  // loans in flight or waiting to be written
// Loans a worker takes at a time, so that the store reads ahead for all of
// them in one round trip.
constexpr std::size_t kReadAhead = 64;
constexpr std::size_t kPage = 512;     // MSP rows read at a time
constexpr std::size_t kWriteBatch = 64; // finished loans that wake the writer

std::size_t worker_count(const RunOptions& options) {
  if (options.threads > 0) return options.threads;
  return std::max<std::size_t>(1, std::thread::hardware_concurrency());
}

template <typename Record, typename Load>
Record load_one(store::Connection& connection, store::Table table, const std::string& code,
                std::string_view what, Load load) {
  auto row = connection.find(table, code);
  if (!row) throw RunError("unknown " + std::string(what) + " '" + code + "': no such row in " +
                           std::string(store::schema_of(table).name));
  Record record;
  if (auto problem = load(*row, record))
    throw RunError(std::string(what) + " '" + code + "' cannot be used: " + describe_problem(*problem));
  return record;
}

// MSP rows in N_PRESTAMO order: the loans asked for, or every loan page by
// page; of either, only the loans of `shard`.
class LoanSource {
 public:
  LoanSource(store::Connection& connection, const std::vector<std::string>& loans, Shard shard = {})
      : connection_(connection), listed_(!loans.empty()), shard_(shard) {
    // A shard's share of the count is not known before the scan.
    if (!listed_ && shard_.whole()) total_ = connection.count(store::Table::MSP);
    for (const auto& loan : loans) {
      auto row = connection.find(store::Table::MSP, loan);
      if (!row) throw RunError("unknown loan '" + loan + "': no such N_PRESTAMO in MSP");
      if (in_shard(shard_, key(*row))) listed_rows_.push_back(std::move(*row));
    }
    std::sort(listed_rows_.begin(), listed_rows_.end(),
              [](const store::Row& a, const store::Row& b) { return key(a) < key(b); });
    listed_rows_.erase(std::unique(listed_rows_.begin(), listed_rows_.end(),
                                   [](const store::Row& a, const store::Row& b) { return key(a) == key(b); }),
                       listed_rows_.end());
  }

  std::size_t known_total() const { return listed_ ? listed_rows_.size() : total_; }

  std::vector<store::Row> next_page(std::size_t limit) {
    if (listed_) {
      std::vector<store::Row> page;
      while (next_listed_ < listed_rows_.size() && page.size() < limit)
        page.push_back(listed_rows_[next_listed_++]);
      return page;
    }
    // Pages whose loans all belong to other shards are passed over: only
    // the end of MSP gives an empty page.
    std::vector<store::Row> fresh;
    while (fresh.empty() && !done_) {
      auto page = connection_.rows_after(
          store::Table::MSP, started_ ? std::optional<std::string_view>(last_key_) : std::nullopt,
          limit);
      if (page.size() < limit) done_ = true;
      // Each loan handed out sorts after the one before, so the paging ends
      // whatever the store answers.
      bool progress = false;
      for (auto& row : page) {
        const auto* loan = std::get_if<std::string>(&row.at(0));
        if (loan == nullptr || (started_ && *loan <= last_key_)) continue;
        last_key_ = *loan;
        started_ = progress = true;
        if (in_shard(shard_, *loan)) fresh.push_back(std::move(row));
      }
      if (!progress && !done_)
        throw store::StoreError("paging through MSP of " + connection_.display_name() +
                                " made no progress after the loan '" + last_key_ + "'");
    }
    return fresh;
  }

  // The loans whose N_PRESTAMO the paging passes over (no text, or too
  // long for the field), each as the report of a loan not run.
  void report_unpageable(const std::function<void(LoanOutcome)>& report) {
    if (listed_) return;
    connection_.scan_unpageable_keys(store::Table::MSP, [&](const std::string& loan,
                                                            const std::string& why) {
      if (!in_shard(shard_, loan)) return;  // another shard reports it
      LoanOutcome outcome;
      outcome.status = LoanOutcome::Status::Rejected;
      outcome.n_prestamo = loan;
      outcome.message = "field MSP.N_PRESTAMO " + why;
      outcome.field = "MSP.N_PRESTAMO";
      outcome.value = loan;
      outcome.reason = why;
      report(std::move(outcome));
    });
  }

 private:
  static std::string key(const store::Row& row) {
    const auto* s = std::get_if<std::string>(&row.at(0));
    return s ? *s : std::string();
  }

  store::Connection& connection_;
  bool listed_;
  Shard shard_;
  std::vector<store::Row> listed_rows_;
  std::size_t next_listed_ = 0;
  std::string last_key_;
  bool started_ = false;  // last_key_ is a loan handed out
  bool done_ = false;
  std::size_t total_ = 0;
};

// The N_PRESTAMO of an MSP row as stored, for messages.
std::string loan_key(const store::Row& row) {
  const auto* s = std::get_if<std::string>(&row.at(0));
  return s ? *s : std::string();
}

struct Slot {
  store::Row row;
  LoanOutcome outcome;
  std::vector<PendingWrite> writes;  // what the loan wrote, for the writer
  bool done = false;
};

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

// Writes the finished loans' writes in loan order as one transaction on the
// writer; nothing of them is kept when it fails. The StoreError then names
// the loan whose write failed (or, for the transaction itself, the first
// loan with writes), as a store failure while a loan runs does.
void commit_writes(store::Connection& writer, const std::vector<std::string>& loans,
                   const std::vector<std::vector<PendingWrite>>& batch) {
  const auto first = std::find_if(batch.begin(), batch.end(), [](const auto& w) { return !w.empty(); });
  if (first == batch.end()) return;
  std::string loan = loans[static_cast<std::size_t>(first - batch.begin())];
  try {
    writer.begin();
    try {
      for (std::size_t i = 0; i < batch.size(); ++i) {
        if (batch[i].empty()) continue;
        loan = loans[i];
        apply_writes(writer, batch[i]);
      }
      loan = loans[static_cast<std::size_t>(first - batch.begin())];
      writer.commit();
    } catch (...) {
      writer.pass_through("ROLLBACK");
      throw;
    }
  } catch (const store::StoreError& e) {
    throw store::StoreError("loan " + loan + ": " + e.what());
  }
}

void count(RunSummary& summary, const LoanOutcome& outcome) {
  switch (outcome.status) {
    case LoanOutcome::Status::Ran:
      ++(outcome.ledger_statement_failed ? summary.loans_ledger_failed : summary.loans_run);
      if (!outcome.ledger_statement_failed && outcome.entries.empty()) ++summary.loans_nothing_to_deduct;
      break;
    case LoanOutcome::Status::Rejected:
      ++summary.loans_rejected;
      break;
    case LoanOutcome::Status::Failed:
      ++summary.loans_failed;
      break;
    case LoanOutcome::Status::Ended:
      return;
  }
  for (const TabNEntry& entry : outcome.entries) {
    ++summary.entries;
    ConceptTotal& total = summary.per_concept[std::string(clip(entry.Concepto.view()))];
    ++total.entries;
    total.total += entry.Valor;
  }
}

// A store made before the run journal lacks only what init adds to it.
bool only_journal_missing(const std::vector<std::string>& problems) {
  return std::all_of(problems.begin(), problems.end(), [](const std::string& p) {
    return p == "no table RUNS" || p == "table RRU has no column RUN_ID" || p == "table RUNS has no column SHARD" ||
           p == "no table CLOSES";
  });
}

}  // namespace

CPR load_period(store::Connection& connection, const std::string& code) {
  return load_one<CPR>(connection, store::Table::CPR, code, "period", datalib::load_cpr);
}

TNM load_payroll_type(store::Connection& connection, const std::string& code) {
  return load_one<TNM>(connection, store::Table::TNM, code, "payroll type", datalib::load_tnm);
}

void require_schema(store::Connection& connection) {
  const std::vector<std::string> problems = connection.schema_problems();
  if (problems.empty()) return;
  const bool no_table = std::all_of(problems.begin(), problems.end(), [](const std::string& p) {
    return p.starts_with("no table ");
  });
  if (no_table && problems.size() == store::kTables.size())
    throw RunError("the store " + connection.display_name() +
                   " has no zarvo schema: it is not a zarvo store; create one with: zarvo init "
                   "--db <store>");
  std::string list;
  for (const std::string& problem : problems) list += (list.empty() ? "" : "; ") + problem;
  if (only_journal_missing(problems))
    throw RunError("the store " + connection.display_name() + " is of an earlier zarvo (" + list +
                   "); upgrade it with: zarvo init --db <store>");
  throw RunError("the store " + connection.display_name() + " has no complete zarvo schema: " + list);
}

std::unique_ptr<store::Connection> open_store(const std::string& db, store::Access access) {
  auto connection = store::open(db, access);
  require_schema(*connection);
  return connection;
}

void for_each_loan(store::Connection& connection, const std::vector<std::string>& loans,
                   const std::function<void(LoanOutcome)>& unpageable,
                   const std::function<void(const store::Row&)>& each) {
  LoanSource source(connection, loans);
  source.report_unpageable(unpageable);
  for (auto page = source.next_page(kPage); !page.empty(); page = source.next_page(kPage))
    for (const store::Row& row : page) each(row);
}

RunSummary run_payroll(const RunOptions& options, const OutcomeSink& sink,
                       const ProgressSink& progress, const StartSink& started_sink) {
  const auto started = std::chrono::steady_clock::now();
  auto main_connection = open_store(options.db);

  std::atomic<bool> ended{false};
  RunContext context;
  context.cpr = load_period(*main_connection, options.period);
  context.tnm = load_payroll_type(*main_connection, options.payroll_type);
  const std::size_t workers = worker_count(options);
  std::vector<std::unique_ptr<store::Connection>> connections;
  for (std::size_t i = 0; i < workers; ++i) connections.push_back(store::open(options.db));
  // Loans only read; what they write goes through this one connection, in
  // loan order, a batch at a time.
  auto writer = store::open(options.db);

  std::vector<store::Connection*> checkers;
  for (auto& connection : connections) checkers.push_back(connection.get());
  std::vector<store::Connection*> readers = checkers;
  readers.push_back(main_connection.get());
  const Snapshots snapshots(readers);
  const LedgerProblems ledger = check_ledger(std::vector<store::RunData*>(checkers.begin(), checkers.end()));
  context.ledger = &ledger;
  context.ended = &ended;
  LoanSource source(*main_connection, options.loans, options.shard);
  if (started_sink) {
    // The writer holds no snapshot: a journal row written there is
    // committed at once, and the trace lines it writes carry the run's id.
    const std::optional<std::int64_t> run_id = started_sink(*writer);
    writer->set_trace_run(run_id);
  }

  const ScopedSqlErrorPolicy policy(options.on_sql_error, ended);

  std::mutex mutex;
  std::condition_variable work_ready, slot_done;
  std::deque<Slot> window;  // references stay valid across push_back/pop_front
  std::size_t base = 0;          // loan index of window.front()
  std::size_t next_claim = 0;    // loan index of the next slot to run
  std::size_t completed = 0;     // slots run
  std::size_t popped = 0;        // slots handed to the sink
  bool closing = false;
  bool interrupted = false;      // the store failed: nothing more goes to the sink
  bool unread = false;           // and loans after the window were never read
  std::string interruption;      // why

  auto worker = [&](store::Connection& connection) {
    DeferredWrites deferred(connection, snapshots.held());
    LoanRunner runner(deferred, connection, context);
    // One at a time where the store never reads ahead, as it always ran there.
    std::size_t claim = runner.read_ahead({}) ? kReadAhead : 1;
    std::vector<Slot*> claimed;
    std::vector<const store::Row*> rows;
    std::unique_lock lock(mutex);
    for (;;) {
      work_ready.wait(lock, [&] { return closing || next_claim < base + window.size(); });
      if (next_claim >= base + window.size()) return;
      claimed.clear();
      rows.clear();
      for (; claimed.size() < claim && next_claim < base + window.size(); ++next_claim) {
        claimed.push_back(&window[next_claim - base]);
        rows.push_back(&claimed.back()->row);
      }
      lock.unlock();
      if (claim > 1 && !ended.load() && !runner.read_ahead(rows)) claim = 1;
      for (std::size_t i = 0; i < claimed.size(); ++i) {
        Slot& slot = *claimed[i];
        if (i > 0) lock.unlock();
        std::optional<std::string> store_failure;
        if (ended.load()) {
          slot.outcome.status = LoanOutcome::Status::Ended;
        } else {
          try {
            slot.outcome = runner.run(slot.row);
          } catch (const store::StoreUnavailable& e) {
            slot.outcome.status = LoanOutcome::Status::Ended;
            store_failure = e.what();
          } catch (const std::exception& e) {
            slot.outcome.status = LoanOutcome::Status::Failed;
            slot.outcome.n_prestamo = loan_key(slot.row);
            slot.outcome.message = e.what();
          }
          slot.writes = deferred.take_writes();
        }
        lock.lock();
        if (store_failure) {
          // The first failure is the cause; the others follow from it.
          if (!interrupted) interruption = *store_failure;
          interrupted = true;
          ended = true;
          slot_done.notify_one();
        }
        slot.done = true;
        ++completed;
        // Waking the writer costs a context switch: do it once a batch has
        // finished, or when there is no more work queued (the end, or a refill).
        if (completed - popped >= kWriteBatch || next_claim == base + window.size())
          slot_done.notify_one();
      }
    }
  };
  std::vector<std::thread> threads;
  for (auto& connection : connections) threads.emplace_back(worker, std::ref(*connection));

  RunSummary summary;
  summary.shard = options.shard;
  std::size_t written = 0;
  std::string last_written;
  std::vector<std::string> lost;  // loans taken off the window whose writes failed
  bool exhausted = false;
  try {
    source.report_unpageable([&](LoanOutcome outcome) {
      count(summary, outcome);
      sink(outcome);
      ++written;
    });
    for (;;) {
      std::size_t queued;
      {
        std::lock_guard lock(mutex);
        queued = window.size();
      }
      while (!exhausted && !ended.load() && queued < kWindow) {
        std::vector<store::Row> page;
        try {
          page = source.next_page(std::min(kPage, kWindow - queued));
        } catch (const store::StoreError& e) {
          if (base + queued == 0) throw;  // no loan ran yet: the run did not start
          std::lock_guard lock(mutex);
          if (!interrupted) interruption = e.what();
          interrupted = unread = true;
          ended = true;
          break;
        }
        if (page.empty()) {
          exhausted = true;
          break;
        }
        std::lock_guard lock(mutex);
        for (auto& row : page) window.push_back(Slot{std::move(row), {}, {}, false});
        queued = window.size();
        work_ready.notify_all();
      }
      std::vector<LoanOutcome> finished;
      std::vector<std::vector<PendingWrite>> finished_writes;
      std::vector<std::string> finished_loans;
      bool stop = false;
      {
        std::unique_lock lock(mutex);
        const auto ready = [&] {
          if (interrupted) return true;
          if (window.empty()) return exhausted || ended.load();
          const bool batch = completed - popped >= kWriteBatch || next_claim == base + window.size();
          return window.front().done && batch;
        };
        if (options.interrupted == nullptr) {
          slot_done.wait(lock, ready);
        } else {
          // A signal handler cannot notify: look at the flag now and then.
          while (!slot_done.wait_for(lock, std::chrono::milliseconds(50), ready))
            if (options.interrupted->load() != 0) ended = true;
          if (options.interrupted->load() != 0) ended = true;
        }
        if (window.empty()) break;
        // Once the store failed, the loans that finished before the first
        // one that did not still go out; nothing after it does.
        stop = interrupted;
        while (!window.empty() && window.front().done) {
          if (stop && window.front().outcome.status == LoanOutcome::Status::Ended) break;
          finished.push_back(std::move(window.front().outcome));
          finished_writes.push_back(std::move(window.front().writes));
          finished_loans.push_back(loan_key(window.front().row));
          window.pop_front();
          ++base;
          ++popped;
        }
      }
      // A loan reaches the output only once what it wrote is committed.
      try {
        commit_writes(*writer, finished_loans, finished_writes);
      } catch (const store::StoreError& e) {
        std::lock_guard lock(mutex);
        if (!interrupted) interruption = e.what();
        interrupted = true;
        ended = true;
        lost = std::move(finished_loans);
        break;
      }
      for (const LoanOutcome& outcome : finished) {
        count(summary, outcome);
        if (outcome.status == LoanOutcome::Status::Ended) continue;
        sink(outcome);
        last_written = outcome.n_prestamo;
      }
      written += finished.size();
      if (progress) progress(written, source.known_total());
      if (stop) break;
    }
  } catch (...) {
    {
      std::lock_guard lock(mutex);
      closing = true;
      ended = true;
    }
    work_ready.notify_all();
    for (auto& t : threads) t.join();
    throw;
  }
  {
    std::lock_guard lock(mutex);
    closing = true;
  }
  work_ready.notify_all();
  for (auto& t : threads) t.join();
  if (interrupted) {
    std::vector<std::string> unfinished = std::move(lost);
    for (const Slot& slot : window) unfinished.push_back(loan_key(slot.row));
    throw RunInterrupted(interruption, std::move(unfinished), last_written, unread);
  }
  summary.ended = ended.load();
  summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return summary;
}

}  // namespace zarvo::payroll
