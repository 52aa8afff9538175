// The floor's loans: their keys, paged on a thread of their own a few
// pages ahead of the workers and handed out a claim at a time, as the
// runner does, so that the paging overlaps the work and each worker reads
// its claim's rows itself.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "store/store.h"

namespace zarvo::bench {

class LoanPages {
 public:
  // Pages MSP's keys through `connection` (used by the paging thread alone
  // until destruction), `claim` keys a claim.
  LoanPages(store::Connection& connection, std::size_t claim);
  ~LoanPages();
  LoanPages(const LoanPages&) = delete;
  LoanPages& operator=(const LoanPages&) = delete;

  // The next claim of keys, in key order, into `claim`; false when every
  // loan has been handed out. Throws what the paging threw.
  bool next(std::vector<std::string>& claim);

  // Every loan handed out so far and to come: known once paging ended.
  std::size_t count();

 private:
  void page_all(store::Connection& connection);
  void page_each(store::Connection& connection);

  const std::size_t claim_;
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

}  // namespace zarvo::bench
