#include "run/payroll_run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <thread>

#include "concurrency/background_job.h"
#include "load/nearest_codes.h"
#include "load/claimed_rows.h"
#include "datalib/record_codec.h"
#include "run/deferred_writes.h"
#include "run/loan_runner.h"
#include "concurrency/ordered_window.h"
#include "run/sql_error_policy.h"
#include "records/text_rules.h"
#include "store/store.h"

namespace zarvo::payroll {
namespace {

constexpr std::size_t kWindow = 4096;  // loans in flight or waiting to be written
// Loans a worker takes at a time, so that the store reads ahead for all of
// them in one round trip.
constexpr std::size_t kReadAhead = 64;
// Loans a worker takes at a time where the store does not read ahead: a
// few, so that the window's lock is taken once for them all.
constexpr std::size_t kClaim = 16;
constexpr std::size_t kPage = 512;       // MSP rows read at a time
constexpr std::size_t kWriteBatch = 64;  // finished loans that wake the writer

std::size_t worker_count(const RunOptions& options) {
  if (options.threads > 0) return options.threads;
  return std::max<std::size_t>(1, std::thread::hardware_concurrency());
}

template <typename Record, typename Load>
Record load_one(store::Connection& connection, store::Table table, const std::string& code,
                std::string_view what, Load load) {
  auto row = connection.find(table, code);
  if (!row)
    throw RunError("unknown " + std::string(what) + " '" + code + "': no such row in " +
                   std::string(store::schema_of(table).name) + nearest_codes_note(connection, table, code));
  Record record;
  if (auto problem = load(*row, record))
    throw RunError(std::string(what) + " '" + code + "' cannot be used: " + describe_problem(*problem));
  return record;
}

// A loan of the run, from the paging to the output.
struct Slot {
  std::string key;                    // MSP.N_PRESTAMO as stored
  std::optional<store::Row> row;      // its MSP row, once read
  std::optional<std::string> unread;  // why the row could not be read
  LoanOutcome outcome;
  std::vector<PendingWrite> writes;  // what the loan wrote, for the writer
};
// Slots go from thread to thread by pointer: a slot is large, and it is
// allocated and freed on the paging's thread.
using SlotPtr = std::unique_ptr<Slot>;

// MSP rows in N_PRESTAMO order: the loans asked for, or every loan page by
// page; of either, only the loans of `shard`.
class LoanSource {
 public:
  LoanSource(store::Connection& connection, const std::vector<std::string>& loans, Shard shard = {})
      : connection_(connection), listed_(!loans.empty()), shard_(shard) {
    // A shard's share of the count is not known before the scan.
    if (!listed_ && shard_.whole()) total_ = connection.count(store::Table::MSP);
    for (const auto& loan : loans) {
      auto row = find_loan_row(connection, loan);
      if (!row)
        throw RunError("unknown loan '" + loan + "': no such N_PRESTAMO in MSP" +
                       nearest_codes_note(connection, store::Table::MSP, loan));
      if (in_shard(shard_, key(*row))) listed_rows_.push_back(std::move(*row));
    }
    std::sort(listed_rows_.begin(), listed_rows_.end(),
              [](const store::Row& a, const store::Row& b) { return key(a) < key(b); });
    listed_rows_.erase(std::unique(listed_rows_.begin(), listed_rows_.end(),
                                   [](const store::Row& a, const store::Row& b) { return key(a) == key(b); }),
                       listed_rows_.end());
  }

  std::size_t known_total() const { return listed_ ? listed_rows_.size() : total_; }

  // The next rows, up to `limit`; none once every loan was handed out.
  std::vector<store::Row> next_page(std::size_t limit) {
    if (listed_) {
      std::vector<store::Row> page;
      while (next_listed_ < listed_rows_.size() && page.size() < limit)
        page.push_back(listed_rows_[next_listed_++]);
      return page;
    }
    return page_through<store::Row>(
        limit,
        [this](auto after, std::size_t n) { return connection_.rows_after(store::Table::MSP, after, n); },
        [](const store::Row& row) { return std::get_if<std::string>(&row.at(0)); });
  }

  // As next_page(), but where the store reads rows best where they are
  // used, every loan paged comes as its key alone, for the worker that runs
  // it to read its row: the paging then reads only the key's index. The
  // loans asked for come with their rows.
  std::vector<SlotPtr> next_loans(std::size_t limit) {
    std::vector<SlotPtr> loans;
    loans.reserve(limit);
    if (listed_ || !connection_.reads_rows_where_used()) {
      for (store::Row& row : next_page(limit))
        loans.push_back(std::make_unique<Slot>(Slot{key(row), std::move(row), {}, {}, {}}));
      return loans;
    }
    for (std::string& loan : page_through<std::string>(
             limit,
             [this](auto after, std::size_t n) {
               return connection_.keys_after(store::Table::MSP, after, n);
             },
             [](const std::string&key) { return &key; }))
      loans.push_back(std::make_unique<Slot>(Slot{std::move(loan), {}, {}, {}, {}}));
    return loans;
  }

  // The loans whose N_PRESTAMO the paging passes over (no text, or too
  // long for the field), each as the report of a loan not run.
  void report_unpageable(const std::function<void(LoanOutcome)>& report) {
    if (listed_) return;
    connection_.scan_unpageable_keys(
        store::Table::MSP, [&](const std::string& loan, const std::string& why, std::size_t whole_bytes) {
          if (!in_shard(shard_, loan)) return;  // another shard reports it
          LoanOutcome outcome;
          outcome.status = LoanOutcome::Status::Rejected;
          outcome.n_prestamo = loan;
          outcome.n_prestamo_bytes = whole_bytes;
          outcome.message = "field MSP.N_PRESTAMO " + why;
          outcome.field = "MSP.N_PRESTAMO";
          outcome.value = loan;
          outcome.reason = why;
          outcome.step = "reading MSP.N_PRESTAMO";
          report(std::move(outcome));
        });
  }

 private:
  // A page of what `fetch(after, limit)` reads after the last loan handed
  // out, of this shard. Pages whose loans all belong to other shards are
  // passed over: only the end of MSP gives an empty page.
  template <typename Item, typename Fetch, typename KeyOf>
  std::vector<Item> page_through(std::size_t limit, Fetch fetch, KeyOf key_of) {
    std::vector<Item> fresh;
    while (fresh.empty() && !done_) {
      std::vector<Item> page =
          fetch(started_ ? std::optional<std::string_view>(last_key_) : std::nullopt, limit);
      if (page.size() < limit) done_ = true;
      // Each loan handed out sorts after the one before, so the paging ends
      // whatever the store answers.
      bool progress = false;
      for (Item& item : page) {
        const std::string* loan = key_of(item);
        if (loan == nullptr || (started_ && *loan <= last_key_)) continue;
        last_key_ = *loan;
        started_ = progress = true;
        if (in_shard(shard_, *loan)) fresh.push_back(std::move(item));
      }
      if (!progress && !done_)
        throw store::StoreError("paging through MSP of " + connection_.display_name() +
                                " made no progress after the loan '" + last_key_ + "'");
    }
    return fresh;
  }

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
  std::vector<PendingWrite> writes;
  std::vector<std::size_t> made_by;  // the index in `loans` of each write's loan
  for (std::size_t i = 0; i < batch.size(); ++i) {
    writes.insert(writes.end(), batch[i].begin(), batch[i].end());
    made_by.resize(writes.size(), i);
  }
  if (writes.empty()) return;
  try {
    writer.write_batch(writes);
  } catch (const store::WriteBatchError& e) {
    const std::size_t failed = e.failed_write().value_or(0);
    throw store::StoreError("loan " + loans[made_by[failed < made_by.size() ? failed : 0]] + ": " + e.what());
  } catch (const store::StoreError& e) {
    throw store::StoreError("loan " + loans[made_by[0]] + ": " + e.what());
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
    return p == "no table RUNS" || p == "table RRU has no column RUN_ID" ||
           p.starts_with("table RUNS has no column ") || p == "no table CLOSES" ||
           p == "no table CLOSE_CHANGES";
  });
}

// The init command for the store as it was named (a URL masked), as one
// word a shell takes as it stands: quoted where it holds anything else
// than letters, digits and the usual punctuation of paths and URLs. A
// quote inside is written '"'"', without a backslash, which messages show
// doubled.
std::string init_command(const std::string& shown_store) {
  const bool plain = !shown_store.empty() && std::all_of(shown_store.begin(), shown_store.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_./:@%+=,-").find(c) != std::string_view::npos;
  });
  std::string word = plain ? shown_store : "'";
  if (!plain) {
    for (const char c : shown_store) word += c == '\'' ? std::string("'\"'\"'") : std::string(1, c);
    word += '\'';
  }
  return "zarvo init --db " + word;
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
  const bool no_table = std::all_of(problems.begin(), problems.end(),
                                    [](const std::string& p) { return p.starts_with("no table "); });
  if (no_table && problems.size() == store::kTables.size())
    throw RunError("the store " + connection.display_name() +
                   " has no zarvo schema: it is not a zarvo store; create one with: " +
                   init_command(connection.display_name()));
  std::string list;
  for (const std::string& problem : problems) list += (list.empty() ? "" : "; ") + problem;
  if (only_journal_missing(problems))
    throw RunError("the store " + connection.display_name() + " is of an earlier zarvo (" + list +
                   "); upgrade it with: " + init_command(connection.display_name()));
  throw RunError("the store " + connection.display_name() + " has no complete zarvo schema: " + list);
}

std::unique_ptr<store::Connection> open_store(const std::string& db, store::Access access) {
  auto connection = store::open(db, access);
  require_schema(*connection);
  return connection;
}

std::optional<store::Row> find_loan_row(store::RunData& store, const std::string& loan) {
  auto row = store.find(store::Table::MSP, loan);
  if (!row || std::get_if<std::string>(&row->at(0)) == nullptr || std::get<std::string>(row->at(0)) == loan)
    return row;
  std::vector<store::Row> exact = store.rows_between(store::Table::MSP, loan, loan);
  if (!exact.empty()) return std::move(exact.front());
  return row;
}

void for_each_loan(store::Connection& connection, const std::vector<std::string>& loans,
                   const std::function<void(LoanOutcome)>& unpageable,
                   const std::function<void(const store::Row&)>& each) {
  LoanSource source(connection, loans);
  source.report_unpageable(unpageable);
  for (auto page = source.next_page(kPage); !page.empty(); page = source.next_page(kPage))
    for (const store::Row& row : page) each(row);
}

namespace {

// The first failure of the store as a whole once loans ran, by the workers
// or the paging: the cause, the failures after it follow from it.
class StoreFailure {
 public:
  // `loans_unread`: the next loans could not be read.
  void note(const std::string& why, bool loans_unread = false) {
    std::lock_guard lock(mutex_);
    if (!failed_) why_ = why;
    failed_ = true;
    unread_ = unread_ || loans_unread;
  }
  // The row of the loan `from` could not be read, nor those after it.
  void note_unread_from(const std::string& why, const std::string& from) {
    note(why, true);
    std::lock_guard lock(mutex_);
    if (!unread_from_ || from < *unread_from_) unread_from_ = from;
  }
  bool failed() const {
    std::lock_guard lock(mutex_);
    return failed_;
  }
  // The run's end, once the workers are joined: `unfinished` in loan order.
  [[noreturn]] void raise(std::vector<std::string> unfinished, const std::string& last_written) const {
    std::lock_guard lock(mutex_);
    // The loans from the first one unread on were never read: they are
    // said so, not named as unfinished.
    if (unread_from_)
      unfinished.erase(std::lower_bound(unfinished.begin(), unfinished.end(), *unread_from_),
                       unfinished.end());
    throw RunInterrupted(why_, std::move(unfinished), last_written, unread_);
  }

 private:
  mutable std::mutex mutex_;
  bool failed_ = false;
  bool unread_ = false;
  std::optional<std::string> unread_from_;
  std::string why_;
};

// One worker thread of a run: its own connection, whose writes are kept
// for the writer, and its own record buffers. Made on its thread.
class LoanWorker {
 public:
  LoanWorker(store::Connection& connection, bool snapshot, const RunContext& context,
             std::atomic<bool>& ended, StoreFailure& failure, OrderedWindow<SlotPtr>& window)
      : store_(connection),
        deferred_(connection, snapshot),
        runner_(deferred_, connection, context),
        ended_(ended),
        failure_(failure),
        window_(window),
        reads_ahead_(runner_.read_ahead({})),
        claim_(reads_ahead_ ? kReadAhead : kClaim) {}

  std::size_t claim_size() const { return claim_; }

  // Reads the rows of the loans just claimed, then has the store read
  // ahead for them, in one round trip.
  void claimed(std::span<SlotPtr* const> slots) {
    read_rows(slots);
    if (!reads_ahead_ || ended_.load()) return;
    std::vector<const store::Row*> rows;
    for (const SlotPtr* slot : slots)
      if ((*slot)->row) rows.push_back(&*(*slot)->row);
    if (!runner_.read_ahead(rows)) {
      reads_ahead_ = false;
      claim_ = kClaim;
    }
  }

  // Runs the slot's loan, or marks it ended once the run was ended. A
  // store that failed as a whole ends the run.
  void run(SlotPtr& item) {
    Slot& slot = *item;
    if (ended_.load()) {
      slot.outcome.status = LoanOutcome::Status::Ended;
      return;
    }
    if (slot.unread) {
      slot.outcome.status = LoanOutcome::Status::Ended;
      failure_.note_unread_from(*slot.unread, slot.key);
      ended_ = true;
      window_.stop();
      return;
    }
    if (!slot.row) {
      slot.outcome = row_gone(slot.key);
      return;
    }
    std::optional<std::string> store_failure;
    try {
      slot.outcome = runner_.run(*slot.row);
    } catch (const store::StoreUnavailable& e) {
      slot.outcome.status = LoanOutcome::Status::Ended;
      store_failure = e.what();
    } catch (const std::exception& e) {
      slot.outcome.status = LoanOutcome::Status::Failed;
      slot.outcome.n_prestamo = slot.key;
      slot.outcome.message = e.what();
      slot.outcome.step = "deduction run";
      slot.outcome.reason = e.what();
    }
    slot.writes = deferred_.take_writes();
    slot.row.reset();  // freed on the thread that read it
    if (store_failure) {
      failure_.note(*store_failure);
      ended_ = true;
      window_.stop();
    }
  }

 private:
  // The MSP rows of the claimed loans that came as keys alone, in one read
  // of their key range in this worker's snapshot. When the read fails, each
  // such loan carries why.
  void read_rows(std::span<SlotPtr* const> slots) {
    std::vector<Slot*> keyed;
    std::vector<const std::string*> keys;
    for (SlotPtr* item : slots) {
      Slot* slot = item->get();
      if (slot->row) continue;
      keyed.push_back(slot);
      keys.push_back(&slot->key);
    }
    if (keyed.empty() || ended_.load()) return;
    try {
      std::vector<store::Row> rows = store_.rows_between(store::Table::MSP, *keys.front(), *keys.back());
      const std::vector<std::optional<std::size_t>> matched = match_rows(keys, rows);
      for (std::size_t i = 0; i < keyed.size(); ++i)
        if (matched[i]) keyed[i]->row = std::move(rows[*matched[i]]);
    } catch (const store::StoreError& e) {
      for (Slot* slot : keyed) slot->unread = e.what();
    }
  }

  // A loan the paging saw and this worker's snapshot does not hold: another
  // program removed it between the two snapshots' starts.
  static LoanOutcome row_gone(const std::string& loan) {
    LoanOutcome outcome;
    outcome.status = LoanOutcome::Status::Failed;
    outcome.n_prestamo = loan;
    outcome.reason = "its MSP row is gone: another program removed it as the run started";
    outcome.message = outcome.reason;
    outcome.step = "reading MSP";
    return outcome;
  }

  store::RunData& store_;
  DeferredWrites deferred_;
  LoanRunner runner_;
  std::atomic<bool>& ended_;
  StoreFailure& failure_;
  OrderedWindow<SlotPtr>& window_;
  bool reads_ahead_;
  std::size_t claim_;
};

// The loans of a run through the ordered window: paged in, run by the
// workers, written in loan order, then counted and handed to the sink.
class LoanPipeline {
 public:
  LoanPipeline(const RunOptions& options, std::size_t workers, LoanSource& source, store::Connection& writer,
               std::atomic<bool>& ended)
      : options_(options),
        source_(source),
        writer_(writer),
        ended_(ended),
        window_({workers, kWindow, kWriteBatch}) {}

  // Starts a worker on each of `connections`, which outlive the pipeline.
  void start(const std::vector<store::Connection*>& connections, bool snapshot, const RunContext& context) {
    window_.start([this, connections, snapshot, &context](std::size_t worker) {
      return LoanWorker(*connections[worker], snapshot, context, ended_, failure_, window_);
    });
  }

  // Every loan to the sink in loan order, each once its writes are
  // committed; the summary of what reached it. RunInterrupted when the
  // store failed once loans ran; anything else thrown leaves after the
  // workers are joined.
  RunSummary run(const OutcomeSink& sink, const ProgressSink& progress) {
    RunSummary summary;
    summary.shard = options_.shard;
    try {
      source_.report_unpageable([&](LoanOutcome outcome) {
        count(summary, outcome);
        sink(outcome);
        ++written_;
      });
      // From here on the main connection pages on the reader's thread.
      read_next_page();
      for (;;) {
        fill();
        std::vector<SlotPtr> finished = take_finished();
        const bool last = finished.empty() && window_.size() == 0;
        // The batch before was committed meanwhile on the writer's thread,
        // or nothing more goes out.
        if (!wait_committed(finished)) break;
        // Once the store failed, the loans that finished before the first
        // one that did not still go out; nothing after it does.
        const bool stop = failure_.failed();
        std::vector<std::string> held;
        if (stop) held = hold_back_from_first_ended(finished);
        // A loan reaches the output only once what it wrote is committed:
        // the batch before goes out while this one commits.
        std::vector<SlotPtr> committed = std::move(committing_);
        committing_.clear();
        if (!last) commit_on_writer(std::move(finished));
        deliver_batch(std::move(committed), summary, sink, progress);
        held_back_ = std::move(held);
        if (last) break;
        if (stop) {
          if (wait_committed({})) deliver_batch(std::exchange(committing_, {}), summary, sink, progress);
          break;
        }
      }
    } catch (...) {
      ended_ = true;
      window_.stop_and_join();
      throw;
    }
    const std::vector<SlotPtr> left = window_.close();
    if (failure_.failed()) {
      std::vector<std::string> unfinished = std::move(unfinished_);
      for (const SlotPtr& slot : left) unfinished.push_back(slot->key);
      failure_.raise(std::move(unfinished), last_written_);
    }
    summary.ended = ended_.load();
    return summary;
  }

 private:
  // Starts reading the next page of loans on the reader's thread. The
  // loans delivered since the last page are freed there too: that thread
  // allocated their slots, and freeing them here, on the one thread that
  // delivers, would contend for the allocator's locks of the thread that
  // allocated them. (Shared only because a job must be copyable.)
  void read_next_page() {
    reader_.start([this, delivered = std::make_shared<std::vector<SlotPtr>>(std::move(delivered_))] {
      next_page_ = source_.next_loans(kPage);
    });
    delivered_.clear();
  }

  // Pages loans into the window while it has room and the run goes on.
  void fill() {
    while (!exhausted_ && !ended_.load() && window_.room() > 0) {
      if (page_at_ == page_.size()) {
        // While the workers have enough to go on, the next page is taken
        // once it is read: waiting for it would hold up the delivery.
        if (reader_.running() && window_.size() >= kWindow / 2) return;
        try {
          reader_.wait();
        } catch (const store::StoreError& e) {
          if (pushed_ == 0) throw;  // no loan ran yet: the run did not start
          failure_.note(e.what(), true);
          ended_ = true;
          window_.stop();
          exhausted_ = true;
          return;
        }
        page_ = std::move(next_page_);
        next_page_.clear();
        page_at_ = 0;
        if (page_.empty()) {
          exhausted_ = true;
          return;
        }
        read_next_page();
      }
      const std::size_t take = std::min(page_.size() - page_at_, window_.room());
      std::vector<SlotPtr> slots(
          std::make_move_iterator(page_.begin() + static_cast<std::ptrdiff_t>(page_at_)),
          std::make_move_iterator(page_.begin() + static_cast<std::ptrdiff_t>(page_at_ + take)));
      page_at_ += take;
      pushed_ += slots.size();
      window_.push(std::move(slots));
    }
  }

  // The loans finished in order at the window's front, a batch at a time.
  std::vector<SlotPtr> take_finished() {
    if (options_.interrupted == nullptr) return window_.take_ready();
    for (;;) {
      // A signal handler cannot notify: look at the flag now and then.
      std::vector<SlotPtr> ready = window_.take_ready(std::chrono::milliseconds(50));
      if (options_.interrupted->load() != 0) ended_ = true;
      if (!ready.empty() || window_.size() == 0 || window_.stopped()) return ready;
    }
  }

  // Keeps from `finished` the loans before the first one the run ended;
  // the rest did not finish: their keys, in loan order.
  static std::vector<std::string> hold_back_from_first_ended(std::vector<SlotPtr>& finished) {
    const auto ended = std::find_if(finished.begin(), finished.end(), [](const SlotPtr& slot) {
      return slot->outcome.status == LoanOutcome::Status::Ended;
    });
    std::vector<std::string> held;
    for (auto slot = ended; slot != finished.end(); ++slot) held.push_back((*slot)->key);
    finished.erase(ended, finished.end());
    return held;
  }

  // Hands what `finished` wrote to the writer's thread, to be committed as
  // one transaction while this thread goes on; the loans wait in
  // committing_ until wait_committed() and deliver_batch().
  void commit_on_writer(std::vector<SlotPtr> finished) {
    std::vector<std::string> loans;
    std::vector<std::vector<PendingWrite>> writes;
    for (SlotPtr& slot : finished) {
      loans.push_back(slot->key);
      writes.push_back(std::move(slot->writes));
    }
    committing_ = std::move(finished);
    writer_job_.start([this, loans = std::move(loans), writes = std::move(writes)] {
      commit_writes(writer_, loans, writes);
    });
  }

  // Waits for the batch on the writer, if any. False, with the failure
  // noted and the loans listed as not finished (then those of `next`, taken
  // meanwhile, and those held back), when the store refused the batch.
  bool wait_committed(const std::vector<SlotPtr>& next) {
    if (!writer_job_.pending()) return true;
    try {
      writer_job_.wait();
    } catch (const store::StoreError& e) {
      failure_.note(e.what());
      ended_ = true;
      unfinished_.clear();
      for (const SlotPtr& slot : committing_) unfinished_.push_back(slot->key);
      for (const SlotPtr& slot : next) unfinished_.push_back(slot->key);
      unfinished_.insert(unfinished_.end(), held_back_.begin(), held_back_.end());
      held_back_.clear();
      committing_.clear();
      return false;
    }
    return true;
  }

  // Hands a committed batch's loans to the sink.
  void deliver_batch(std::vector<SlotPtr> committed, RunSummary& summary, const OutcomeSink& sink,
                     const ProgressSink& progress) {
    if (committed.empty()) return;
    deliver(committed, summary, sink);
    if (progress) progress(written_, source_.known_total());
    // The progress callback may have asked to stop: no more loans are paged in then.
    if (options_.interrupted != nullptr && options_.interrupted->load() != 0) ended_ = true;
    delivered_.insert(delivered_.end(), std::make_move_iterator(committed.begin()),
                      std::make_move_iterator(committed.end()));
  }

  void deliver(const std::vector<SlotPtr>& finished, RunSummary& summary, const OutcomeSink& sink) {
    for (const SlotPtr& item : finished) {
      const Slot& slot = *item;
      count(summary, slot.outcome);
      if (slot.outcome.status == LoanOutcome::Status::Ended) continue;
      sink(slot.outcome);
      last_written_ = slot.outcome.n_prestamo;
    }
    written_ += finished.size();
    unfinished_.insert(unfinished_.end(), held_back_.begin(), held_back_.end());
    held_back_.clear();
  }

  const RunOptions& options_;
  LoanSource& source_;
  store::Connection& writer_;
  std::atomic<bool>& ended_;
  StoreFailure failure_;
  bool exhausted_ = false;
  std::size_t pushed_ = 0;   // loans put in the window, ever
  std::size_t written_ = 0;  // loans counted, reported unpageable ones included
  std::string last_written_;
  std::vector<std::string> held_back_;   // finished after the store failed: not handed out
  std::vector<std::string> unfinished_;  // in loan order, before those still in the window
  std::vector<SlotPtr> page_;            // the page being pushed into the window
  std::size_t page_at_ = 0;              // its next loan
  std::vector<SlotPtr> next_page_;       // what the reader's job reads
  std::vector<SlotPtr> committing_;      // the batch on the writer, in loan order
  // Delivered since the last page was read, to be freed on the reader:
  // at most a window's worth.
  std::vector<SlotPtr> delivered_;
  // The jobs are waited for before what they use goes.
  BackgroundJob reader_;           // pages the loans on the main connection
  BackgroundJob writer_job_;       // commits the batches on the writer connection
  OrderedWindow<SlotPtr> window_;  // last: its workers are joined before the rest goes
};

}  // namespace

namespace {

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
  LoanPipeline pipeline(options, workers, source, *connections.writer, ended);
  pipeline.start(connections.worker_list(), snapshots.held(), context);
  RunSummary summary = pipeline.run(sink, progress);
  summary.seconds = seconds_since(started);
  return summary;
}

}  // namespace zarvo::payroll
