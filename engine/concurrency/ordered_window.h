// An ordered worker window: the owning thread pushes items in order, worker
// threads claim them in that order (a few at a time) and complete them in
// any order, and the owner takes them back out in the order pushed, each as
// soon as every earlier one is complete. At most `capacity` items are held,
// so memory stays flat however many items go through.
//
// Every way out joins the workers: close() (and so the destructor) stops
// the claims, lets the items in progress finish and joins every thread. An
// exception thrown by a worker is kept and thrown to the owner, in order;
// an exception of the owner's leaves by the destructor. An item is taken
// out once, or is among what close() gives back, never both.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace zarvo::payroll {

template <typename Item>
class OrderedWindow {
 public:
  struct Sizes {
    std::size_t threads = 1;      // worker threads, at least one
    std::size_t capacity = 1;     // items held at once, at least one
    std::size_t drain_batch = 1;  // complete items that wake the owner, unless no item is left to claim
  };

  explicit OrderedWindow(Sizes sizes)
      : threads_(std::max<std::size_t>(1, sizes.threads)),
        capacity_(std::max<std::size_t>(1, sizes.capacity)),
        drain_batch_(std::max<std::size_t>(1, sizes.drain_batch)) {}
  // Stops and joins, as close() does; the items still held are dropped.
  ~OrderedWindow() { stop_and_join(); }
  OrderedWindow(const OrderedWindow&) = delete;
  OrderedWindow& operator=(const OrderedWindow&) = delete;

  // Starts the workers, once. Each thread calls `make_worker(index)` on
  // itself and keeps the object it returns until the thread ends. That
  // object's `run(Item&)` completes one item (what it throws is that item's
  // outcome, see take_ready()); it may also have `claim_size()`, how many
  // items to claim next (one when absent), and `claimed(span<Item* const>)`,
  // called with the items of a claim before the first of them runs. When
  // `make_worker` throws, the window stops and take_ready() throws it.
  template <typename MakeWorker>
  void start(MakeWorker make_worker) {
    try {
      for (std::size_t i = 0; i < threads_; ++i)
        workers_.emplace_back([this, make_worker, i]() mutable { work(make_worker, i); });
    } catch (...) {
      stop_and_join();
      throw;
    }
  }

  // Owner only: how many more items push() takes now.
  std::size_t room() const {
    std::lock_guard lock(mutex_);
    return capacity_ - entries_.size();
  }
  // Owner only: items held (pushed and not yet taken).
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

  // Owner only: appends `items`, in order, for the workers to claim.
  // std::length_error when they do not fit in room(); nothing is added then.
  void push(std::vector<Item> items) {
    {
      std::lock_guard lock(mutex_);
      if (items.size() > capacity_ - entries_.size()) throw std::length_error("the ordered window is full");
      for (Item& item : items) entries_.push_back(Entry{std::move(item), false, {}});
    }
    work_ready_.notify_all();
  }

  // Owner only: waits until the first item held is complete and either
  // drain_batch items are complete or no item is left to claim; after
  // stop(), until the first item is complete or no claimed item is still
  // running. Then takes out the complete items at the front, in order, up
  // to the first that failed. An item whose run threw is thrown (and so is
  // gone) when it is first, or once stopped when the items before it will
  // never complete; a worker that could not start is thrown first.
  // Empty when nothing is held, on `timeout`, or after stop() when the
  // first item will not complete.
  std::vector<Item> take_ready(std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
    std::unique_lock lock(mutex_);
    const auto ready = [&] {
      if (entries_.empty()) return true;
      const Entry& front = entries_.front();
      if (stopped_) return front.done || running_ == 0;
      return front.done && (completed_ - taken_ >= drain_batch_ || next_claim_ == entries_.size());
    };
    if (!timeout) {
      item_done_.wait(lock, ready);
    } else if (!item_done_.wait_for(lock, *timeout, ready)) {
      return {};
    }
    if (setup_failure_) std::rethrow_exception(std::exchange(setup_failure_, nullptr));
    std::vector<Item> out;
    while (!entries_.empty() && entries_.front().done && !entries_.front().failure) pop_front_into(out);
    if (out.empty() && !entries_.empty() && entries_.front().done) {
      const std::exception_ptr failure = entries_.front().failure;
      pop_front_into(out);
      out.clear();
      std::rethrow_exception(failure);
    }
    // Stopped, and the items before a failed one will never run: the
    // failure must still reach the owner.
    if (out.empty() && stopped_ && running_ == 0) {
      const auto failed =
          std::find_if(entries_.begin(), entries_.end(), [](const Entry& e) { return e.failure != nullptr; });
      if (failed != entries_.end()) {
        const std::exception_ptr failure = failed->failure;
        if (static_cast<std::size_t>(failed - entries_.begin()) < next_claim_) --next_claim_;
        entries_.erase(failed);
        ++taken_;
        std::rethrow_exception(failure);
      }
    }
    return out;
  }

  // Any thread: no item is claimed from now on (a worker leaves the rest
  // of its claim unrun), and the owner's take_ready() stops waiting for a
  // batch. The items held stay for take_ready() and close().
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    work_ready_.notify_all();
    item_done_.notify_all();
  }
  bool stopped() const { return stopped_.load(); }

  // Owner only: stops, waits for the items in progress, joins every worker
  // and gives back the items never taken out, in order, complete or not.
  // Throws, once, a worker that could not start and was not thrown yet
  // (the items then stay for the next close()).
  std::vector<Item> close() {
    join_and_rethrow();
    std::vector<Item> left;
    left.reserve(entries_.size());
    for (Entry& entry : entries_) left.push_back(std::move(entry.item));
    entries_.clear();
    return left;
  }

  // Any thread but a worker: stops and joins every worker; throws nothing.
  void stop_and_join() {
    stop();
    for (std::thread& worker : workers_)
      if (worker.joinable()) worker.join();
    workers_.clear();
  }

  // Owner only: pushes what `next()` gives (an std::optional<Item>,
  // nullopt once there is no more) while there is room, and hands every
  // item to `deliver(Item&)` in order, until every item is delivered or the
  // window is stopped; then joins the workers. Throws what take_ready() or
  // `deliver` throws, or a worker that could not start; the items not
  // delivered are then what close() gives back.
  template <typename Next, typename Deliver>
  void run(Next next, Deliver deliver) {
    drain(next, deliver);
    join_and_rethrow();
  }

 private:
  template <typename Next, typename Deliver>
  void drain(Next& next, Deliver& deliver) {
    bool more = true;
    for (;;) {
      std::vector<Item> fresh;
      for (std::size_t room_left = room(); more && room_left > fresh.size() && !stopped();) {
        std::optional<Item> item = next();
        if (!item) {
          more = false;
          break;
        }
        fresh.push_back(std::move(*item));
      }
      if (!fresh.empty()) push(std::move(fresh));
      // With nothing held it returns at once, throwing a worker that could not start.
      std::vector<Item> ready = take_ready();
      if (size() == 0 && ready.empty()) return;
      // What was taken is delivered whole, even after a stop: it is no
      // longer held, so it would be lost.
      for (Item& item : ready) deliver(item);
      if (ready.empty() && stopped()) return;
    }
  }

  struct Entry {
    Item item;
    bool done = false;
    std::exception_ptr failure;  // what its run threw
  };

  template <typename MakeWorker>
  void work(MakeWorker& make_worker, std::size_t index) {
    try {
      auto worker = make_worker(index);
      serve(worker);
    } catch (...) {
      {
        std::lock_guard lock(mutex_);
        if (!setup_failure_ && !setup_failed_) setup_failure_ = std::current_exception();
        setup_failed_ = true;
      }
      stop();
    }
  }

  template <typename Worker>
  void serve(Worker& worker) {
    std::vector<Entry*> claim;
    std::vector<Item*> items;
    std::vector<std::exception_ptr> failures;  // of the claim's items, by position
    std::unique_lock lock(mutex_);
    for (;;) {
      work_ready_.wait(lock, [&] { return stopped_ || next_claim_ < entries_.size(); });
      if (stopped_) return;
      std::size_t wanted = 1;
      if constexpr (requires { worker.claim_size(); }) wanted = std::max<std::size_t>(1, worker.claim_size());
      claim.clear();
      items.clear();
      for (; claim.size() < wanted && next_claim_ < entries_.size(); ++next_claim_) {
        Entry& entry = entries_[next_claim_];
        claim.push_back(&entry);
        items.push_back(&entry.item);
      }
      running_ += claim.size();
      lock.unlock();
      std::exception_ptr claim_failure;
      if constexpr (requires { worker.claimed(std::span<Item* const>(items)); }) {
        try {
          worker.claimed(std::span<Item* const>(items));
        } catch (...) {
          claim_failure = std::current_exception();
        }
      }
      // The claim's items run without the lock and are marked complete
      // together: the lock is the window's one point of contention.
      failures.assign(claim.size(), nullptr);
      std::size_t ran = 0;
      for (; ran < claim.size(); ++ran) {
        std::exception_ptr failure = std::exchange(claim_failure, nullptr);
        if (!failure && stopped_) break;  // left unrun: the owner gets it back from close()
        if (!failure) {
          try {
            worker.run(claim[ran]->item);
          } catch (...) {
            failure = std::current_exception();
          }
        }
        if (failure) {
          failures[ran] = std::move(failure);
          // A failure stops the window: the rest of the claim is left unrun.
          stopped_ = true;
          ++ran;
          break;
        }
      }
      lock.lock();
      // Moved, not copied: the worker keeps no share of what the owner may
      // be handling by now.
      for (std::size_t i = 0; i < ran; ++i) {
        claim[i]->done = true;
        claim[i]->failure = std::move(failures[i]);
      }
      completed_ += ran;
      running_ -= claim.size();
      if (stopped_) work_ready_.notify_all();
      // Waking the owner costs a context switch: only once a batch is
      // complete, when no item is left to claim, or when it must stop.
      if (stopped_ || completed_ - taken_ >= drain_batch_ || next_claim_ == entries_.size())
        item_done_.notify_all();
    }
  }

  // Moves the first entry's item to `out`; the caller holds the lock.
  void pop_front_into(std::vector<Item>& out) {
    out.push_back(std::move(entries_.front().item));
    entries_.pop_front();
    --next_claim_;
    ++taken_;
  }

  // Joins the workers, then throws a worker that could not start, once.
  void join_and_rethrow() {
    stop_and_join();
    std::lock_guard lock(mutex_);
    if (setup_failure_) std::rethrow_exception(std::exchange(setup_failure_, nullptr));
  }

  const std::size_t threads_, capacity_, drain_batch_;
  mutable std::mutex mutex_;
  std::condition_variable work_ready_, item_done_;
  // References stay valid across push_back and pop_front, so workers hold
  // on to the entries they claimed.
  std::deque<Entry> entries_;
  std::size_t next_claim_ = 0;  // index in entries_ of the next entry to claim
  std::size_t completed_ = 0;   // entries completed, ever
  std::size_t taken_ = 0;       // entries taken out, ever
  std::size_t running_ = 0;     // entries claimed and not yet complete or left
  std::atomic<bool> stopped_{false};
  std::exception_ptr setup_failure_;
  bool setup_failed_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace zarvo::payroll
