// CalcularPorcentaje: a charge on the loan amount, pro rata of the period's
// days, for loans above the type's minimum that still have a positive
// balance. Not rounded.
#include "run.h"
#include "rules/caps.h"
#include "rules/percentage.h"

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
  // A divisor so small that the quotient overflows gives an amount beyond
  // any stored real, which posting refuses (the run fails) rather than
  // passing it over as no charge.
  run.var.ValorPct = percentage_charge(msp.Porcentaje, msp.Valor, t.Dias, tnm.Factor, tnm.Divisor);
  note("percentage charge", "Porcentaje ", msp.Porcentaje, " / 100 x Valor ", msp.Valor, " x Dias ", t.Dias,
       " x Factor ", tnm.Factor, " / (Divisor ", tnm.Divisor, " x 1000) = ", run.var.ValorPct);
}

}  // namespace zarvo::deduction
