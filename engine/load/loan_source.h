// The loans of a run as the paging hands them out: MSP rows in N_PRESTAMO
// order, the loans asked for or every loan page by page, of either only
// the loans of a shard.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/store.h"
#include "zarvo/shard.h"

namespace zarvo::payroll {

inline constexpr std::size_t kLoanPage = 512;  // MSP rows read at a time
// MSP rows a run reads at a time from a server, which sends a page in one
// round trip: the fewer pages, the less the run waits on the paging.
inline constexpr std::size_t kServerLoanPage = 2048;

// A loan the paging handed out: its key, and its MSP row unless it comes
// as its key alone (see LoanSource::next_loans()).
struct PagedLoan {
  std::string key;                // MSP.N_PRESTAMO as stored
  std::optional<store::Row> row;  // its MSP row, when read with the key
};

// A loan whose N_PRESTAMO the paging passes over (no text, or too long for
// the field): its key as read, why, and its whole length in bytes when
// `loan` holds only its first bytes (0 when it is whole).
struct UnpageableLoan {
  std::string loan;
  std::string why;
  std::size_t whole_bytes = 0;
};

// The MSP row of the loan asked for as `loan`: the one stored with exactly
// that key when there is one (a lookup ignores trailing blanks, and would
// take the loan for its twin), else the one the lookup finds, if any.
std::optional<store::Row> find_loan_row(store::RunData& store, const std::string& loan);

class LoanSource {
 public:
  // Error(CannotStart) for a loan of `loans` that is not stored.
  LoanSource(store::Connection& connection, const std::vector<std::string>& loans, Shard shard = {});

  // How many loans the paging hands out, when known before (0 if not).
  std::size_t known_total() const { return listed_ ? listed_rows_.size() : total_; }

  // The next rows, up to `limit`; none once every loan was handed out.
  std::vector<store::Row> next_page(std::size_t limit);

  // As next_page(), but where the store reads rows best where they are
  // used, every loan paged comes as its key alone, for the worker that runs
  // it to read its row: the paging then reads only the key's index. The
  // loans asked for come with their rows.
  std::vector<PagedLoan> next_loans(std::size_t limit);
  // The page a run reads at a time: kServerLoanPage where the whole rows
  // are paged (a server), else kLoanPage.
  std::size_t run_page() const {
    return listed_ || connection_.reads_rows_where_used() ? kLoanPage : kServerLoanPage;
  }

  // The loans whose N_PRESTAMO the paging passes over, each told to `report`.
  void report_unpageable(const std::function<void(UnpageableLoan)>& report);

 private:
  template <typename Item, typename Fetch, typename KeyOf>
  std::vector<Item> page_through(std::size_t limit, Fetch fetch, KeyOf key_of);
  // The store sends only the shard's loans; the check of each in
  // page_through() keeps a loan of another shard out all the same.
  store::KeyShard key_shard() const { return {shard_.index, shard_.count}; }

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

}  // namespace zarvo::payroll
