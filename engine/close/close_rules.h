// The rules of closing a loan's period: what the entries a run posted for a
// loan move forward in its records. A run itself changes no balance and no
// date; a close applies these changes, and an undo restores the `before`
// values. Pure functions: no store is read or written here.
#pragma once

#include <string>
#include <vector>

#include "records/dates.h"
#include "records/records.h"
#include "store/store.h"

namespace zarvo::payroll {

// One field a close changes, with its value before and after, as stored
// (a date as 'YYYY-MM-DD' text or NULL for no date, a balance as a real).
struct FieldChange {
  std::string field;         // "SALDO.SALDO", "MSP.F_ULT_DSCTO" or "MSP.F_ULT_INT"
  std::string concept_code;  // for SALDO.SALDO: the installment concept; else empty
  store::Value before;
  store::Value after;
};

// What closing one loan's period changes, or why it cannot be closed.
struct LoanClose {
  std::vector<FieldChange> changes;  // balance, last deduction, last interest: in that order
  std::string problem;               // not empty: nothing may be changed (changes is then empty)
  // The amounts posted of each charge; 0 for one not posted.
  double installment = 0;
  double interest = 0;
  double percentage = 0;
};

// The loan as the close finds it: its records and the SALDO balance of its
// installment concept (0 when it has none, as the run reads it).
struct LoanAtClose {
  MSP msp;
  CMP cmp;
  double balance = 0;
};

// The days of the period counted: F_Fin - F_Ini + 1, or Dias_Periodo
// truncated toward zero when that is smaller (compared as reals): the
// run's own count, deduction::period_days().
std::int32_t period_days(const CPR& cpr, const TNM& tnm);

// The day up to which a run counts interest, the same in both methods: the
// period's last day, or the last day its capped day count reaches from its
// first day when that is earlier (deduction::interest_cut_off()).
DayNumber interest_cut_off(const CPR& cpr, const TNM& tnm);

// A balance whose magnitude is below half a cent counts as paid off.
inline constexpr double kPaidOffBelow = 0.005;

// The installment's balance after the period: the balance less the
// installment posted, or 0 when that leaves less than kPaidOffBelow
// either way. Interest and percentage charges never change it.
double balance_after(double balance, double installment);

// The changes that `entries` (the loan's postings of the run for `cpr` on
// `tnm`, in posting order) make to `loan`:
// - an installment posted takes it off the balance of the installment
//   concept and makes MSP.F_ULT_DSCTO the period's last day;
// - an interest posted makes MSP.F_ULT_INT the interest_cut_off();
// - a percentage charge changes nothing.
// A problem, and no change, when an entry is none of the loan type's
// concepts, when concepts that share a code leave it unclear which charge
// an entry is, when an amount is not finite and positive, or when the
// installment exceeds the balance (the run caps it at the balance, so the
// balance changed since the run or the entries are not of this run).
LoanClose close_loan(const LoanAtClose& loan, const CPR& cpr, const TNM& tnm,
                     const std::vector<TabNEntry>& entries);

}  // namespace zarvo::payroll
