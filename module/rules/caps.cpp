#include "rules/caps.h"

#include "records/text_rules.h"

namespace zarvo::deduction {

double capped_by_balance(double cuota, double saldo) { return saldo < cuota ? saldo : cuota; }

bool pending_exceeds_room(double cuota, double saldo, double pendiente) { return pendiente > saldo - cuota; }

double capped_by_pending(double cuota, double saldo, double pendiente) {
  return pending_exceeds_room(cuota, saldo, pendiente) ? saldo - pendiente : cuota;
}

bool counts_as_pending(std::string_view referencia, double valor) {
  return !is_blank(referencia) && valor > 0;
}

double capped_by_balance_and_interest(double cuota, double saldo, double interes) {
  return saldo + interes < cuota ? saldo + interes : cuota;
}

double zero_unless_positive(double interes) { return interes > 0 ? interes : 0; }

bool is_posted(double amount) { return amount > 0; }

bool exceeds_minimum(double valor, double valor_minimo) { return valor > valor_minimo; }

bool has_positive_balance(double saldo) { return saldo > 0; }

}  // namespace zarvo::deduction
