// The writes a run's loans make (the installment rewrite, trace lines, a
// registered setting) as values, so that a batch of them can be handed to
// the store at once and made in one transaction (Admin::write_batch()),
// and the failure of such a batch, which tells which write failed.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "store/value.h"

namespace zarvo::store {

// LoanData::rewrite_loan(): CUOTA of the MSP row keyed exactly `loan`.
struct RewriteLoan {
  std::string loan;  // MSP.N_PRESTAMO, exact
  double cuota;      // MSP.CUOTA to write
};
// LoanData::append_trace(): one RRU row after every earlier one.
struct AppendTrace {
  std::string texto;
};
// LoanData::register_setting(): a VSV row unless one of that name exists.
struct RegisterSetting {
  std::string name, value, description, type;
};
using RunWrite = std::variant<RewriteLoan, AppendTrace, RegisterSetting>;

// A batch of writes that failed as a whole: nothing of it was kept. what()
// is the store's message, as the single write or the transaction would
// have failed with it.
class WriteBatchError : public StoreError {
 public:
  WriteBatchError(const std::string& message, std::optional<std::size_t> failed_write)
      : StoreError(message), failed_write_(failed_write) {}
  // The index of the write that failed; none when the transaction itself
  // could not begin or commit.
  std::optional<std::size_t> failed_write() const { return failed_write_; }

 private:
  std::optional<std::size_t> failed_write_;
};

// The message of a rewrite that found no MSP row to write (another program
// removed it during the run): the write would otherwise be lost without a
// word. `store` is the connection's display name.
inline std::string loan_row_gone_message(std::string_view store, std::string_view loan) {
  return std::string(store) + ": loan " + std::string(loan) +
         ": its MSP row is gone; the installment was not written";
}
// The message of a trace line the store took without adding its row.
inline std::string trace_not_added_message(std::string_view store) {
  return std::string(store) + ": a trace line was not added to RRU";
}

}  // namespace zarvo::store
