/*
 * Passes keys from one paging thread to the callers of next() through a bounded queue under one
 * mutex. The pager waits while the queue is full and callers while it is empty, on the same
 * condition variable. The end of the keys or a failure releases the callers; destruction releases
 * the pager, which is then joined.
 */
#include "bench/floor_pages.h"

namespace zarvo::bench {
namespace {

constexpr std::size_t kPage = 512;
constexpr std::size_t kPagesAhead = 4;

}  // namespace

LoanPages::LoanPages(store::Connection& connection, std::size_t claim)
    : claim_(claim), pager_([this, &connection] { page_all(connection); }) {}

LoanPages::~LoanPages() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
  pager_.join();
}

bool LoanPages::next(std::vector<std::string>& claim) {
  claim.clear();
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !pages_.empty() || done_; });
  // Tested before the queue, so a failure is thrown even while pages remain.
  if (failed_) std::rethrow_exception(failed_);
  if (pages_.empty()) return false;
  std::vector<std::string>& page = pages_.front();
  while (taken_ < page.size() && claim.size() < claim_) claim.push_back(std::move(page[taken_++]));
  // A claim stays within one page: with claims of 100, a full page ends in one of 12.
  if (taken_ == page.size()) {
    pages_.pop_front();
    taken_ = 0;
    changed_.notify_all();
  }
  return true;
}

std::size_t LoanPages::count() {
  std::lock_guard lock(mutex_);
  return count_;
}

void LoanPages::page_all(store::Connection& connection) {
  try {
    page_each(connection);
  } catch (...) {
    std::lock_guard lock(mutex_);
    failed_ = std::current_exception();
    done_ = true;
    changed_.notify_all();
  }
}

void LoanPages::page_each(store::Connection& connection) {
  std::string after;
  for (;;) {
    std::vector<std::string> page = connection.keys_after(store::Table::MSP, after, kPage);
    // A short page is the last; 1024 keys take a third, empty page to find the end.
    const bool last = page.size() < kPage;
    if (!page.empty()) after = page.back();
    // Locked only after the query, so callers can take keys while it runs.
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

}  // namespace zarvo::bench
