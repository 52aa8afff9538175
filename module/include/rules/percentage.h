// The percentage charge: which loans get one, and its quotient. Pure
// functions of the loan's and the payroll type's values.
#pragma once

#include <cstdint>
#include <string_view>

namespace zarvo::deduction {

// A loan is charged a percentage when its type has a percentage concept
// (not blank) and the loan a positive percentage.
bool charges_percentage(std::string_view cpt_porcentaje, double porcentaje);

// Porcentaje / 100 x Valor x Dias x Factor, over Divisor x 1000, in that
// order, neither rounded nor limited. A zero divisor (a NULL one reads as
// 0) gives 0, no charge; a divisor so small that the quotient overflows
// gives an amount beyond any stored real (an infinity included), which
// posting refuses.
double percentage_charge(double porcentaje, double valor, std::int32_t dias, double factor, double divisor);

}  // namespace zarvo::deduction
