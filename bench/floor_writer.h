// The floor's writer: what the workers rewrite goes through one connection,
// a batch of loans a transaction, as the runner writes; the workers go on
// reading while a batch commits.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zarvo::bench {

// A loan's new MSP.CUOTA; `n_prestamo` is its key exactly as stored.
struct Rewrite {
  std::string n_prestamo;
  double cuota = 0;
};

// As the runner's writer batches: woken once this many loans are ready,
// it commits everything queued by then, up to kMostBatch loans, in one
// transaction, so that a writer that lags behind commits fewer, larger
// batches.
inline constexpr std::size_t kWriteBatch = 64;
inline constexpr std::size_t kMostBatch = 4096;  // the runner's window of loans

// Writes `batch` in one transaction and returns once it is committed;
// throws when a rewrite finds no row or the commit fails.
using CommitBatch = std::function<void(const std::vector<Rewrite>&)>;

class BatchWriter {
 public:
  // Starts the writer thread, which commits through `commit` alone.
  explicit BatchWriter(CommitBatch commit);
  // Without finish(), what is not committed yet is dropped.
  ~BatchWriter();
  BatchWriter(const BatchWriter&) = delete;
  BatchWriter& operator=(const BatchWriter&) = delete;

  // Queues `rewrites` (left empty) in the order handed; waits while the
  // writer is far behind. Throws what the writer threw, so that a worker
  // stops once nothing more can be written.
  void hand(std::vector<Rewrite>& rewrites);

  // Commits what is queued and returns the loans committed, once the last
  // commit is done; throws what the writer threw.
  std::size_t finish();

 private:
  void write_all();
  void write_each();

  CommitBatch commit_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Rewrite> queued_;
  std::size_t committed_ = 0;
  bool finishing_ = false;
  bool stopped_ = false;
  bool done_ = false;
  std::exception_ptr failed_;
  std::thread writer_;  // last: starts once the rest is built
};

}  // namespace zarvo::bench
