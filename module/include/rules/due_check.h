// The due check of the deduction run: whether the installment goes through
// it, whether an installment (or, in the days method, the interest) falls
// due in the period, and when a payment not due ends the run. Pure
// functions of day numbers and record values.
#pragma once

#include <cstdint>
#include <string_view>

#include "records/dates.h"

namespace zarvo::deduction {

// The setting "Msp:VerificaPag" asks for the check when it is "S", clipped
// and in any case.
bool verifies_payment(std::string_view verifica_pag);

// The installment goes through the due check when the loan's interval
// differs from the payroll type's period length (compared as reals), or
// when the setting asks for it; otherwise it is posted in every period.
bool needs_due_check(std::int32_t amortizacion, double dias_periodo, bool verifies);

// With the setting asking for the check, an installment that was not due
// ends the run: no interest, no percentage charge.
bool ends_after_installment(bool verifies, std::int32_t pagar);

// A last deduction or interest day of 0 or less holds no date: the check
// then counts from the loan's start (filled in the record buffer only).
bool starts_from_loan_start(DayNumber last);

// The days method's interest period: Per_I, or the period's counted days
// when it is 0. A negative one stays as it is.
std::int32_t interest_period(std::int32_t per_i, std::int32_t dias);

// The day the next payment falls due: the last one plus the interval. Taken
// wide, so that no interval can wrap around into an early day.
std::int64_t next_due_day(DayNumber last, std::int32_t interval);

// Due when last + interval is not after period end + allowance (the
// end-of-February allowance); equal counts as due. A last day of 0 or less
// (no date) starts from day 0.
bool falls_due(DayNumber last, std::int32_t interval, DayNumber period_end, std::int32_t allowance);

}  // namespace zarvo::deduction
