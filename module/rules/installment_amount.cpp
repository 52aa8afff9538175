/*
 * Derives an installment amount by spreading a loan's value over its remaining installments.
 */
#include "rules/installment_amount.h"

#include "records/number_rules.h"

namespace zarvo::deduction {

// Written as a negation so that NaN, like zero and negatives, asks for a derived amount.
bool needs_derived_installment(double cuota) { return !(cuota > 0); }

double installment_count(std::int32_t plazo, std::int32_t plazo_rebaja, std::int32_t amortizacion) {
  const double count = decimal_divide(std::int64_t{plazo} - plazo_rebaja, amortizacion);
  // Keeps the later division from dividing by zero.
  return count == 0 ? 1 : count;
}

double derived_installment(double valor, double installments) { return valor / installments; }

}  // namespace zarvo::deduction
