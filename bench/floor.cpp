#include "bench/floor.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "store/store.h"

namespace zarvo::bench {
namespace {

std::string literal(const std::string& value) {
  std::string text = "'";
  for (char c : value) {
    if (c == '\'') text += '\'';
    text += c;
  }
  return text + "'";
}

struct Loan {
  std::string n_prestamo;
  std::string empleado;
};

// The loans' keys, paged on a thread of their own a few pages ahead of the
// workers and handed out a claim at a time, as the runner does: the paging
// overlaps the work, and each worker reads its claim's rows itself.
class LoanPages {
 public:
  explicit LoanPages(store::Connection& connection) : pager_([this, &connection] { page_all(connection); }) {}
  ~LoanPages() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
    pager_.join();
  }
  LoanPages(const LoanPages&) = delete;
  LoanPages& operator=(const LoanPages&) = delete;

  // The next claim of keys, in key order, into `claim`; false when every
  // loan has been handed out. Throws what the paging threw.
  bool next(std::vector<std::string>& claim) {
    claim.clear();
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !pages_.empty() || done_; });
    if (failed_) std::rethrow_exception(failed_);
    if (pages_.empty()) return false;
    std::vector<std::string>& page = pages_.front();
    while (taken_ < page.size() && claim.size() < kClaim) claim.push_back(std::move(page[taken_++]));
    if (taken_ == page.size()) {
      pages_.pop_front();
      taken_ = 0;
      changed_.notify_all();
    }
    return true;
  }

  // Every loan handed out so far and to come: known once paging ended.
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  static constexpr std::size_t kPage = 512;
  static constexpr std::size_t kPagesAhead = 4;
  static constexpr std::size_t kClaim = 16;

  void page_all(store::Connection& connection) {
    try {
      page_each(connection);
    } catch (...) {
      std::lock_guard lock(mutex_);
      failed_ = std::current_exception();
      done_ = true;
      changed_.notify_all();
    }
  }

  void page_each(store::Connection& connection) {
    std::string after;
    for (;;) {
      std::vector<std::string> page = connection.keys_after(store::Table::MSP, after, kPage);
      const bool last = page.size() < kPage;
      if (!page.empty()) after = page.back();
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return pages_.size() < kPagesAhead || stopped_; });
      if (stopped_) return;
      count_ += page.size();
      if (!page.empty()) pages_.push_back(std::move(page));
      if (last) done_ = true;
      changed_.notify_all();
      if (last) return;
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<std::string>> pages_;
  std::size_t taken_ = 0;  // of pages_.front()
  std::size_t count_ = 0;
  bool done_ = false;
  bool stopped_ = false;
  std::exception_ptr failed_;
  std::thread pager_;  // last: starts once the rest is built
};

// The loans of `claim`, read in one range read on `connection`.
std::vector<Loan> read_claim(store::Connection& connection, const std::vector<std::string>& claim) {
  std::vector<Loan> loans;
  for (const auto& row : connection.rows_between(store::Table::MSP, claim.front(), claim.back()))
    loans.push_back({std::get<std::string>(row[0]), std::get<std::string>(row[1])});
  return loans;
}

}  // namespace

std::size_t floor_statements(store::Connection& c, const std::string& n_prestamo,
                             const std::string& empleado) {
  c.concept_setting("CUO", "Msp:DEBUGzarvo");
  c.concept_setting("CUO", "Msp:VerificaPag");
  c.balance(n_prestamo, "CUO");
  auto result = c.pass_through("Select * from LIB  WHERE  LIB.EMPLEADO = " + literal(empleado) +
                               " AND  LIB.N_PRESTAMO = " + literal(n_prestamo) + " ORDER BY LIB.FECHA");
  std::size_t rows = 0;
  while (result->next()) {
    result->value(3);
    result->value(4);
    result->value(5);
    ++rows;
  }
  c.setting("MSP:TpCalcInt");
  c.balance(n_prestamo, "CUO");
  c.balance(n_prestamo, "CUO");
  return rows;
}

FloorResult run_floor(const std::string& db, std::size_t threads, bool snapshot) {
  const auto started = std::chrono::steady_clock::now();
  auto main = store::open(db);
  std::vector<std::unique_ptr<store::Connection>> connections;
  for (std::size_t i = 0; i < threads; ++i) {
    connections.push_back(store::open(db));
    if (snapshot) connections.back()->begin_snapshot();
  }
  LoanPages loans(*main);
  std::atomic<std::size_t> rows{0};
  std::mutex failure_mutex;
  std::exception_ptr failure;  // the first a worker met, thrown once all are joined
  auto work = [&](store::Connection& c) {
    try {
      std::size_t my_rows = 0;
      for (std::vector<std::string> claim; loans.next(claim);)
        for (const Loan& loan : read_claim(c, claim))
          my_rows += floor_statements(c, loan.n_prestamo, loan.empleado);
      rows += my_rows;
    } catch (...) {
      std::lock_guard lock(failure_mutex);
      if (!failure) failure = std::current_exception();
    }
  };
  std::vector<std::thread> pool;
  for (auto& c : connections) pool.emplace_back(work, std::ref(*c));
  for (auto& t : pool) t.join();
  if (failure) std::rethrow_exception(failure);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return {loans.count(), rows.load(), seconds};
}

}  // namespace zarvo::bench
