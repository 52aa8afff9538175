// A private copy of what one loan reads, in an in-memory SQLite store, so
// that the loan can be run period after period, and its periods closed,
// without writing the store it came from. The module's ledger statement
// runs on the copy unchanged: the copy holds the loan's LIB rows, those
// the statement selects in the store. What the runs write (a derived
// installment, trace lines, a registered setting) stays in the copy.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "store/store.h"

namespace zarvo::payroll {

class LoanCopy {
 public:
  // Copies the loan of `msp_row` (an MSP row as stored) and its type's
  // `cmp_row` (none when the type is not stored), the rows `tnm_row` and
  // `cpr_rows`, and from `source`, as the loan's run reads them: the SALDO
  // balances of the type's concepts, the loan's LIB rows, the concept
  // settings of its installment concept and the interest-method setting.
  // Only reads `source`. Throws store::StoreError when a read fails,
  // zarvo::Error(Refused) when a row holds a NaN: SQLite keeps
  // no NaN (it would read back as NULL, a value the run would not refuse),
  // and a run refuses the loan of such a value.
  LoanCopy(store::Connection& source, const store::Row& msp_row, const std::optional<store::Row>& cmp_row,
           const store::Row& tnm_row, const std::vector<store::Row>& cpr_rows);

  // The copy, for a LoanRunner; used by one thread at a time.
  store::Connection& connection() { return *copy_; }

  // The balance of `concept_code` as the run reads it: 0 when it has none.
  double balance(const std::string& concept_code);
  // Makes `value` the loan's balance of `concept_code` in the copy.
  void set_balance(const std::string& concept_code, double value);

 private:
  // Inserts `row` into the copy as it is; zarvo::Error(Refused) for a NaN.
  void copy_row(store::Table table, const store::Row& row);

  std::unique_ptr<store::Connection> copy_;
  store::Value loan_;  // MSP.N_PRESTAMO as stored
};

}  // namespace zarvo::payroll
