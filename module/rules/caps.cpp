/*
 * Lowers an installment to what the balance leaves for it and decides which amounts count. Every
 * comparison is strict, so equal values neither cap an installment nor pass a gate.
 */
#include "rules/caps.h"

#include "records/text_rules.h"

namespace zarvo::deduction {

double capped_by_balance(double installment, double balance) {
  return balance < installment ? balance : installment;
}

bool pending_exceeds_room(double installment, double balance, double pending) {
  return pending > balance - installment;
}

double capped_by_pending(double installment, double balance, double pending) {
  // With installment 100, balance 250 and pending 200, the room is 150, so the installment drops
  // to 50.
  return pending_exceeds_room(installment, balance, pending) ? balance - pending : installment;
}

bool counts_as_pending(std::string_view reference, double amount) {
  return !is_blank(reference) && amount > 0;
}

double capped_by_balance_and_interest(double installment, double balance, double interest) {
  // Balance 90 and interest 5 lower an installment of 100 to 95.
  return balance + interest < installment ? balance + interest : installment;
}

double zero_unless_positive(double interest) { return interest > 0 ? interest : 0; }

bool is_posted(double amount) { return amount > 0; }

bool exceeds_minimum(double amount, double minimum) { return amount > minimum; }

bool has_positive_balance(double balance) { return balance > 0; }

}  // namespace zarvo::deduction
