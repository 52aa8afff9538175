/*
 * Yes-or-no rules and day arithmetic that decide whether an installment falls due in a period and
 * whether work on the loan stops there.
 */
#include "rules/due_check.h"

#include "records/number_rules.h"
#include "records/text_rules.h"

namespace zarvo::deduction {

bool verifies_payment(std::string_view verifica_pag) { return setting_is(verifica_pag, "S"); }

bool needs_due_check(std::int32_t amortizacion, double dias_periodo, bool verifies) {
  return long_to_real(amortizacion) != dias_periodo || verifies;
}

bool ends_after_installment(bool verifies, std::int32_t pagar) { return verifies && pagar == 0; }

// Zero and negative day numbers alike count as having no last day.
bool starts_from_loan_start(DayNumber last) { return last <= 0; }

std::int32_t interest_period(std::int32_t per_i, std::int32_t dias) { return per_i == 0 ? dias : per_i; }

std::int64_t next_due_day(DayNumber last, std::int32_t interval) { return std::int64_t{last} + interval; }

bool falls_due(DayNumber last, std::int32_t interval, DayNumber period_end, std::int32_t allowance) {
  // The limit itself is included: last 100 plus interval 30 is due at period end 128 with
  // allowance 2, not with 1.
  return next_due_day(last, interval) <= std::int64_t{period_end} + allowance;
}

}  // namespace zarvo::deduction
