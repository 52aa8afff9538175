// The caps and gates of the deduction run's amounts: how far the
// installment is lowered, which ledger rows count as pending, which
// amounts are posted, and the minimum a loan must exceed for the
// percentage charge. Pure functions of amounts as the run holds them; a
// comparison with a NaN is false, so a NaN on the right never caps.
#pragma once

#include <string_view>

namespace zarvo::deduction {

// The installment is lowered to the balance when the balance is smaller
// (strictly); for a blank installment concept too.
double capped_by_balance(double installment, double balance);

// The pending ledger amounts leave no room for the whole installment:
// pending > balance - installment (strictly; equal leaves it whole).
bool pending_exceeds_room(double installment, double balance, double pending);

// Then the installment is lowered so far that it and the pending amounts
// together stay within the balance: balance - pending. May leave it at 0
// or below.
double capped_by_pending(double installment, double balance, double pending);

// A ledger row counts as pending when its reference is not blank and its
// amount is positive (strictly); it adds Valor - Abonado, which lowers the
// sum when more was paid than the amount.
bool counts_as_pending(std::string_view reference, double amount);

// The normal method lowers the installment to balance + interest when that
// is smaller (strictly), for its mode "V" step.
double capped_by_balance_and_interest(double installment, double balance, double interest);

// Interest that is not above 0 is none (a NaN included).
double zero_unless_positive(double interest);

// Only an amount above 0 (strictly) is posted.
bool is_posted(double amount);

// The percentage charge applies only to a loan amount above the loan type's
// minimum (strictly: equal gets none) ...
bool exceeds_minimum(double amount, double minimum);

// ... and only while the balance is positive (strictly); its size does not count.
bool has_positive_balance(double balance);

}  // namespace zarvo::deduction
