// The interest's rules shared by the normal and the days method: which
// loans are charged interest, which method the setting chooses, the factor
// and the mode "V" handling. Pure functions of record values.
#pragma once

#include <string_view>

namespace zarvo::deduction {

// A loan is charged interest when its type has an interest concept (not
// blank) and its mode is "A" or "V", as stored, case included.
bool charges_interest(std::string_view cpt_interes, std::string_view modalidad);

// The setting "MSP:TpCalcInt" chooses the normal method when it is "N",
// clipped and in any case; anything else, blank included, the days method.
bool uses_normal_method(std::string_view tp_calc_int);

// The share of the balance charged: Tasa / 100, over the year basis, times
// the days of interest, in that order.
double interest_factor(double tasa, double base_anual, double dias_int);

// Mode "V" charges interest net of the installment, and only a positive
// installment counts: one the pending amounts capped below zero deducts
// nothing, so it cannot raise the balance or the interest.
bool nets_installment(std::string_view modalidad, double cuota);

// The normal method's mode "V" reduction: the interest on Cuota - Interes,
// rounded to a whole unit. Taken off the interest, not limited to 0 again.
double mode_v_reduction(double cuota, double interes, double factor);

}  // namespace zarvo::deduction
