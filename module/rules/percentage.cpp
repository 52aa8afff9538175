/*
 * Decides whether a percentage charge applies and computes its amount for a number of days.
 */
#include "rules/percentage.h"

#include "records/number_rules.h"
#include "records/text_rules.h"

namespace zarvo::deduction {

bool charges_percentage(std::string_view cpt_porcentaje, double porcentaje) {
  return greater_than_empty(cpt_porcentaje) && porcentaje > 0;
}

double percentage_charge(double porcentaje, double valor, std::int32_t dias, double factor, double divisor) {
  // With porcentaje 2, valor 1000000, 30 days, factor 1 and divisor 30 this is 600000 over 30000,
  // so 20.
  const double numerator = porcentaje / 100 * valor * long_to_real(dias) * factor;
  const double denominator = divisor * 1000;
  // A zero divisor yields no charge instead of infinity or NaN.
  return denominator == 0 ? 0 : numerator / denominator;
}

}  // namespace zarvo::deduction
