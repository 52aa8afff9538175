// One job at a time on a thread of its own, so that the thread that hands it
// over goes on with its own work meanwhile: the period run reads its next
// page of loans and commits its writer batches this way, off the one thread
// that delivers the loans in order.
//
// A job is a callable; what it captures is destroyed on the job's thread
// once it ran (so memory allocated by other threads is freed there too).
// What it throws is kept and thrown by the next wait(). Not safe across
// threads but for the job's own thread: one owner starts and waits.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace zarvo::payroll {

class BackgroundJob {
 public:
  BackgroundJob() : thread_([this] { serve(); }) {}
  // Waits for the job in progress, if any, and ends the thread; what that
  // job threw is dropped.
  ~BackgroundJob() {
    {
      std::unique_lock lock(mutex_);
      idle_.wait(lock, [&] { return !running_; });
      closing_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  BackgroundJob(const BackgroundJob&) = delete;
  BackgroundJob& operator=(const BackgroundJob&) = delete;

  // Hands `job` to the thread. The job started before must have been
  // waited for (std::logic_error otherwise: it would be lost).
  void start(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      if (unwaited_) throw std::logic_error("a background job was not waited for");
      job_ = std::move(job);
      running_ = unwaited_ = true;
    }
    wake_.notify_all();
  }

  // Whether a job was started and not yet waited for.
  bool pending() const {
    std::lock_guard lock(mutex_);
    return unwaited_;
  }

  // Whether the job started last is still running: wait() would block.
  bool running() const {
    std::lock_guard lock(mutex_);
    return running_;
  }

  // Waits until the job started last has run (at once when none is
  // pending) and throws what it threw, once.
  void wait() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return !running_; });
    unwaited_ = false;
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  }

 private:
  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return closing_ || (running_ && job_); });
      if (closing_) return;
      std::function<void()> job = std::move(job_);
      job_ = nullptr;
      lock.unlock();
      std::exception_ptr failure;
      try {
        job();
      } catch (...) {
        failure = std::current_exception();
      }
      job = nullptr;  // what it captured goes here, not on the owner's thread
      lock.lock();
      failure_ = std::move(failure);
      running_ = false;
      idle_.notify_all();
    }
  }

  mutable std::mutex mutex_;
  std::condition_variable wake_, idle_;
  std::function<void()> job_;
  bool running_ = false;   // started and not yet run to its end
  bool unwaited_ = false;  // started and not yet waited for
  bool closing_ = false;
  std::exception_ptr failure_;
  std::thread thread_;  // last: it starts once the rest is there
};

}  // namespace zarvo::payroll
