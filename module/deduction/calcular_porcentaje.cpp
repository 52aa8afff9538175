// CalcularPorcentaje: a charge on the loan amount, pro rata of the period's
// days, for loans above the type's minimum that still have a positive
// balance. Not rounded.
#include "run.h"
#include "rules/caps.h"

namespace zarvo::deduction {

void CalcularPorcentaje(Run& run) {
  const MSP& msp = run.files.msp;
  const TNM& tnm = run.files.tnm;
  Trabajo& t = run.trabajo;

  if (!exceeds_minimum(msp.Valor, run.files.cmp.Valor_Minimo)) {
    note("percentage charge", "Valor ", msp.Valor, " does not exceed Valor_Minimo ",
         run.files.cmp.Valor_Minimo);
    return;
  }
  contar_dias_periodo(run);
  t.Saldo = O_SLDMSP(msp.N_Prestamo.view(), run.files.cmp.Cpt_Cuota.view(), 0, 0);
  if (!has_positive_balance(t.Saldo)) {
    note("percentage charge", "balance ", t.Saldo, " is not positive");
    return;
  }
  const double numerator = msp.Porcentaje / 100 * msp.Valor * long_to_real(t.Dias) * tnm.Factor;
  const double denominator = tnm.Divisor * 1000;
  // A zero divisor gives no charge. A divisor so small that the quotient
  // overflows gives an amount beyond any stored real, which posting refuses
  // (the run fails) rather than passing it over as no charge.
  run.var.ValorPct = denominator == 0 ? 0 : numerator / denominator;
  note("percentage charge", "Porcentaje ", msp.Porcentaje, " / 100 x Valor ", msp.Valor, " x Dias ",
       t.Dias, " x Factor ", tnm.Factor, " / (Divisor ", tnm.Divisor, " x 1000) = ",
       run.var.ValorPct);
}

}  // namespace zarvo::deduction
