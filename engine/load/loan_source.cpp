/*
 * Hands out the loans of a run page by page, in one of two modes fixed at construction. Loans
 * asked for by code are looked up, filtered by shard, sorted and deduplicated at once, then served
 * from memory. Otherwise MSP is read forward from the last key taken, a cursor that next_page()
 * and next_loans() share and never rewind, so one object makes one pass.
 */
#include "load/loan_source.h"

#include <algorithm>
#include <utility>

#include "load/nearest_codes.h"
#include "load/run_start.h"

namespace zarvo::payroll {
namespace {

// A key that is null or a number gives an empty string here, where std::get would throw.
std::string key(const store::Row& row) {
  const auto* s = std::get_if<std::string>(&row.at(0));
  return s ? *s : std::string();
}

}  // namespace

std::optional<store::Row> find_loan_row(store::RunData& store, const std::string& loan) {
  auto row = store.find(store::Table::MSP, loan);
  // A key that is not text cannot be compared with the code, so the lookup's answer stands; the
  // second read is made only when the lookup gave another spelling.
  if (!row || std::get_if<std::string>(&row->at(0)) == nullptr || std::get<std::string>(row->at(0)) == loan)
    return row;
  std::vector<store::Row> exact = store.rows_between(store::Table::MSP, loan, loan);
  if (!exact.empty()) return std::move(exact.front());
  return row;
}

LoanSource::LoanSource(store::Connection& connection, const std::vector<std::string>& loans, Shard shard)
    : connection_(connection), listed_(!loans.empty()), shard_(shard) {
  // A shard's share of the count is not known before the scan.
  if (!listed_ && shard_.whole()) total_ = connection.count(store::Table::MSP);
  // Each loan is looked up before its shard is tested, so an unknown code stops every shard, not
  // just one. The shard is then taken from the stored key, as in the paging.
  for (const auto& loan : loans) {
    auto row = find_loan_row(connection, loan);
    if (!row)
      throw Error(ErrorKind::CannotStart, "unknown loan '" + loan + "': no such N_PRESTAMO in MSP" +
                                              nearest_codes_note(connection, store::Table::MSP, loan));
    if (in_shard(shard_, key(*row))) listed_rows_.push_back(std::move(*row));
  }
  std::sort(listed_rows_.begin(), listed_rows_.end(),
            [](const store::Row& a, const store::Row& b) { return key(a) < key(b); });
  // std::unique drops only equal neighbours, so the sort must come first. A loan asked for twice
  // is handed out once.
  listed_rows_.erase(std::unique(listed_rows_.begin(), listed_rows_.end(),
                                 [](const store::Row& a, const store::Row& b) { return key(a) == key(b); }),
                     listed_rows_.end());
}

std::vector<store::Row> LoanSource::next_page(std::size_t limit) {
  if (listed_) {
    std::vector<store::Row> page;
    while (next_listed_ < listed_rows_.size() && page.size() < limit)
      page.push_back(listed_rows_[next_listed_++]);
    return page;
  }
  return page_through<store::Row>(
      limit,
      [this](auto after, std::size_t n) {
        return connection_.shard_rows_after(store::Table::MSP, after, n, key_shard());
      },
      [](const store::Row& row) { return std::get_if<std::string>(&row.at(0)); });
}

std::vector<PagedLoan> LoanSource::next_loans(std::size_t limit) {
  std::vector<PagedLoan> loans;
  loans.reserve(limit);
  if (listed_ || !connection_.reads_rows_where_used()) {
    // Braces evaluate left to right, so the key is copied out before the row is moved from; a call
    // with parentheses would not promise that order.
    for (store::Row& row : next_page(limit)) loans.push_back(PagedLoan{key(row), std::move(row)});
    return loans;
  }
  for (std::string& loan : page_through<std::string>(
           limit,
           [this](auto after, std::size_t n) {
             return connection_.shard_keys_after(store::Table::MSP, after, n, key_shard());
           },
           [](const std::string&key) { return &key; }))
    loans.push_back(PagedLoan{std::move(loan), {}});
  return loans;
}

void LoanSource::report_unpageable(const std::function<void(UnpageableLoan)>& report) {
  if (listed_) return;
  connection_.scan_unpageable_keys(
      store::Table::MSP, [&](const std::string& loan, const std::string& why, std::size_t whole_bytes) {
        if (!in_shard(shard_, loan)) return;  // another shard reports it
        report(UnpageableLoan{loan, why, whole_bytes});
      });
}

// A page of what `fetch(after, limit)` reads after the last loan handed
// out, of this shard: the store sends the shard's loans alone, and any
// other it sends is passed over, so only the end of MSP gives an empty
// page.
template <typename Item, typename Fetch, typename KeyOf>
std::vector<Item> LoanSource::page_through(std::size_t limit, Fetch fetch, KeyOf key_of) {
  std::vector<Item> fresh;
  while (fresh.empty() && !done_) {
    // Until a loan was taken there is no lower bound: an empty last_key_ must not pass for a real
    // key.
    std::vector<Item> page =
        fetch(started_ ? std::optional<std::string_view>(last_key_) : std::nullopt, limit);
    // A short page is the last: with a limit of 512, 300 rows end the paging without another read.
    if (page.size() < limit) done_ = true;
    // Each loan handed out sorts after the one before, so the paging ends
    // whatever the store answers.
    bool progress = false;
    for (Item& item : page) {
      const std::string* loan = key_of(item);
      // This compares bytes, so the store has to page in byte order too, or loans would be passed
      // over here.
      if (loan == nullptr || (started_ && *loan <= last_key_)) continue;
      // The cursor moves before the shard test, so loans of other shards count as progress. The
      // key is copied before the item it may live in is moved away.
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

}  // namespace zarvo::payroll
