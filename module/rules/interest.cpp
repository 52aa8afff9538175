/*
 * Rules for charging interest: whether it applies, the factor for the days counted, and how mode
 * "V" takes interest out of the installment.
 */
#include "rules/interest.h"

#include "records/number_rules.h"
#include "records/text_rules.h"

namespace zarvo::deduction {

bool charges_interest(std::string_view cpt_interes, std::string_view modalidad) {
  return greater_than_empty(cpt_interes) && (text_equals(modalidad, "A") || text_equals(modalidad, "V"));
}

bool uses_normal_method(std::string_view tp_calc_int) { return setting_is(tp_calc_int, "N"); }

double interest_factor(double tasa, double base_anual, double dias_int) {
  // A tasa of 24 on a 360-day base for 15 days gives 0.01.
  return tasa / 100 / base_anual * dias_int;
}

bool nets_installment(std::string_view modalidad, double cuota) {
  return text_equals(modalidad, "V") && cuota > 0;
}

double mode_v_reduction(double cuota, double interes, double factor) {
  // Rounded last: (100 - 30) * 0.5 gives 35.
  return round_whole((cuota - interes) * factor);
}

}  // namespace zarvo::deduction
