/*
 * Moves rewrites from the threads that call hand() to one writer thread, through a queue under one
 * mutex. A single condition variable serves every wait, so each change wakes all waiters and each
 * rechecks its own condition.
 */
#include "bench/floor_writer.h"

#include <utility>

namespace zarvo::bench {
namespace {

// Rewrites queued before the workers wait for the writer: enough to keep it
// busy, few enough that memory does not grow with the loans.
constexpr std::size_t kMostQueued = kMostBatch;

}  // namespace

BatchWriter::BatchWriter(CommitBatch commit) : commit_(std::move(commit)), writer_([this] { write_all(); }) {}

BatchWriter::~BatchWriter() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
  writer_.join();
}

void BatchWriter::hand(std::vector<Rewrite>& rewrites) {
  std::unique_lock lock(mutex_);
  // The limit is checked before appending, not after, so the queue can pass it: 4095 queued and
  // 100 handed make 4195.
  changed_.wait(lock, [&] { return queued_.size() < kMostQueued || failed_; });
  if (failed_) std::rethrow_exception(failed_);
  for (Rewrite& rewrite : rewrites) queued_.push_back(std::move(rewrite));
  rewrites.clear();
  if (queued_.size() >= kWriteBatch) changed_.notify_all();
}

std::size_t BatchWriter::finish() {
  std::unique_lock lock(mutex_);
  finishing_ = true;
  changed_.notify_all();
  changed_.wait(lock, [&] { return done_; });
  if (failed_) std::rethrow_exception(failed_);
  return committed_;
}

void BatchWriter::write_all() {
  try {
    write_each();
  } catch (...) {
    std::lock_guard lock(mutex_);
    failed_ = std::current_exception();
  }
  // Reached after success and failure alike, so finish() cannot wait forever.
  std::lock_guard lock(mutex_);
  done_ = true;
  changed_.notify_all();
}

void BatchWriter::write_each() {
  std::vector<Rewrite> batch;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return queued_.size() >= kWriteBatch || finishing_ || stopped_; });
      // Stopping drops what is queued, while finishing goes on until the queue is empty, even for
      // fewer than kWriteBatch loans.
      if (stopped_ || (finishing_ && queued_.empty())) return;
      while (!queued_.empty() && batch.size() < kMostBatch) {
        batch.push_back(std::move(queued_.front()));
        queued_.pop_front();
      }
      changed_.notify_all();
    }
    // Runs without the lock, so workers can queue more meanwhile.
    commit_(batch);
    std::lock_guard lock(mutex_);
    committed_ += batch.size();
    batch.clear();
  }
}

}  // namespace zarvo::bench
