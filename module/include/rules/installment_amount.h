// The installment amount a loan gets when it has none: the loan amount
// over the number of installments. Pure functions of the loan's values.
#pragma once

#include <cstdint>

namespace zarvo::deduction {

// A loan whose installment amount is not positive (0, negative or NaN)
// gets a derived one, written back to its record.
bool needs_derived_installment(double cuota);

// Installments: (Plazo - Plazo_Rebaja) / Amortizacion as a decimal
// quotient, taken wide; 1 when that is 0, a zero interval included.
double installment_count(std::int32_t plazo, std::int32_t plazo_rebaja, std::int32_t amortizacion);

// The derived installment: Valor / installments, not rounded.
double derived_installment(double valor, double installments);

}  // namespace zarvo::deduction
