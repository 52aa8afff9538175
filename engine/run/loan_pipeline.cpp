#include "run/loan_pipeline.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>

#include "concurrency/background_job.h"
#include "concurrency/ordered_window.h"
#include "load/claimed_rows.h"
#include "records/text_rules.h"
#include "run/deferred_writes.h"
#include "run/loan_runner.h"
#include "run/store_failure_point.h"

namespace zarvo::payroll {
namespace {

// Loans in flight or waiting to be written. The loans go out in order, so a
// worker held up (preempted on a busy machine) with the oldest claim holds
// up the rest: 64 claims of slack let the others go on meanwhile, where 16
// left them idle, waiting for room.
constexpr std::size_t kWindow = 16384;
// Loans a worker takes at a time, so that the store reads ahead for all of
// them at once: a server answers the first part of them in one round trip
// and the rest while the first run.
constexpr std::size_t kReadAhead = 256;
// Loans a worker takes at a time where the store does not read ahead: a
// few, so that the window's lock is taken once for them all.
constexpr std::size_t kClaim = 16;
constexpr std::size_t kWriteBatch = 64;  // finished loans that wake the writer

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
    throw StoreFailedDuringRun(why_, std::move(unfinished), last_written, unread_);
  }

 private:
  mutable std::mutex mutex_;
  bool failed_ = false;
  bool unread_ = false;
  std::optional<std::string> unread_from_;
  std::string why_;
};

// The loans that did not finish once the store failed, gathered in loan
// order: those finished after the failure are held back from the output and
// count once the batch before them went out; a batch the writer refused
// counts at once, with the loans taken meanwhile and those held back; the
// loans still in the window follow at the end.
class UnfinishedLoans {
 public:
  // `loans` (keys, in loan order) finished after the failure: not handed out.
  void hold_back(std::vector<std::string> loans) { held_back_ = std::move(loans); }
  // The batch before those held back went out: they did not finish.
  void batch_delivered() {
    loans_.insert(loans_.end(), held_back_.begin(), held_back_.end());
    held_back_.clear();
  }
  // The writer refused the batch `refused`; `next` was taken meanwhile.
  void batch_refused(const std::vector<SlotPtr>& refused, const std::vector<SlotPtr>& next) {
    loans_.clear();
    for (const SlotPtr& slot : refused) loans_.push_back(slot->key);
    for (const SlotPtr& slot : next) loans_.push_back(slot->key);
    batch_delivered();
  }
  // Every loan that did not finish, those `left` in the window last.
  std::vector<std::string> with_left(const std::vector<SlotPtr>& left) {
    std::vector<std::string> all = std::move(loans_);
    for (const SlotPtr& slot : left) all.push_back(slot->key);
    return all;
  }

 private:
  std::vector<std::string> held_back_;
  std::vector<std::string> loans_;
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
      store_failure_point(slot.key);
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
  // committed; the summary of what reached it. StoreFailedDuringRun when the
  // store failed once loans ran; anything else thrown leaves after the
  // workers are joined.
  RunSummary run(const OutcomeSink& sink, const ProgressSink& progress) {
    RunSummary summary;
    summary.shard = options_.shard;
    try {
      source_.report_unpageable([&](const UnpageableLoan& loan) {
        const LoanOutcome outcome = unpageable_outcome(loan);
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
        unfinished_.hold_back(std::move(held));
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
      failure_.raise(unfinished_.with_left(left), last_written_);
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
      std::vector<PagedLoan> loans = source_.next_loans(source_.run_page());
      std::vector<SlotPtr> slots;
      slots.reserve(loans.size());
      for (PagedLoan& loan : loans)
        slots.push_back(std::make_unique<Slot>(Slot{std::move(loan.key), std::move(loan.row), {}, {}, {}}));
      next_page_ = std::move(slots);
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
      unfinished_.batch_refused(committing_, next);
      committing_.clear();
      return false;
    }
    return true;
  }

  // Hands a committed batch's loans to the sink. The loans held back after
  // it did not finish, even when it is empty: the first loan taken after
  // the failure was the one that ended.
  void deliver_batch(std::vector<SlotPtr> committed, RunSummary& summary, const OutcomeSink& sink,
                     const ProgressSink& progress) {
    if (committed.empty()) {
      unfinished_.batch_delivered();
      return;
    }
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
    unfinished_.batch_delivered();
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
  UnfinishedLoans unfinished_;
  std::vector<SlotPtr> page_;        // the page being pushed into the window
  std::size_t page_at_ = 0;          // its next loan
  std::vector<SlotPtr> next_page_;   // what the reader's job reads
  std::vector<SlotPtr> committing_;  // the batch on the writer, in loan order
  // Delivered since the last page was read, to be freed on the reader:
  // at most a window's worth.
  std::vector<SlotPtr> delivered_;
  // The jobs are waited for before what they use goes.
  BackgroundJob reader_;           // pages the loans on the main connection
  BackgroundJob writer_job_;       // commits the batches on the writer connection
  OrderedWindow<SlotPtr> window_;  // last: its workers are joined before the rest goes
};

}  // namespace

LoanOutcome unpageable_outcome(const UnpageableLoan& loan) {
  LoanOutcome outcome;
  outcome.status = LoanOutcome::Status::Rejected;
  outcome.n_prestamo = loan.loan;
  outcome.n_prestamo_bytes = loan.whole_bytes;
  outcome.message = "field MSP.N_PRESTAMO " + loan.why;
  outcome.field = "MSP.N_PRESTAMO";
  outcome.value = loan.loan;
  outcome.reason = loan.why;
  outcome.step = "reading MSP.N_PRESTAMO";
  return outcome;
}

RunSummary run_loans(const RunOptions& options, LoanSource& source,
                     const std::vector<store::Connection*>& workers, store::Connection& writer, bool snapshot,
                     const RunContext& context, std::atomic<bool>& ended, const OutcomeSink& sink,
                     const ProgressSink& progress) {
  LoanPipeline pipeline(options, workers.size(), source, writer, ended);
  pipeline.start(workers, snapshot, context);
  return pipeline.run(sink, progress);
}

}  // namespace zarvo::payroll
