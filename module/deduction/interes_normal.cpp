// InteresNormal: interest on the rounded balance for the period's days, in
// every period; mode "V" reduces it by the interest on Cuota - Interes.
#include "run.h"
#include "rules/caps.h"
#include "rules/day_counts.h"
#include "rules/interest.h"

namespace zarvo::deduction {

void InteresNormal(Run& run) {
  const MSP& msp = run.files.msp;
  Trabajo& t = run.trabajo;
  double& interes = run.var.Interes;
  double& cuota = run.var.Cuota;

  // Must come first: it stores the day count in Dias, which the next line turns into DiasInt.
  contar_dias_periodo(run);
  t.DiasInt = long_to_real(t.Dias);
  t.Saldo = O_SLDMSP(msp.N_Prestamo.view(), run.files.cmp.Cpt_Cuota.view(), 0, 0);
  t.Saldo = round_whole(t.Saldo - run.files.cmp.Rebaja_Saldo);
  t.BaseAnual = counts_actual_days(msp.Base_Dias.view()) ? base_anual_real(run) : kBasis360;
  // With Tasa 12, base 360 and 30 days the factor is 0.01, so a balance of 20000 bears interest of
  // 200.
  t.Factor = interest_factor(msp.Tasa, t.BaseAnual, t.DiasInt);
  const double exact = t.Saldo * t.Factor;
  interes = zero_unless_positive(round_whole(exact));
  note("interest (normal)", "Dias ", t.Dias, ", balance less Rebaja_Saldo rounded ", t.Saldo, ", BaseAnual ",
       t.BaseAnual, ", Factor ", t.Factor, ", balance x Factor ", exact, " rounds to ", interes);
  // GenerarCuota has already run, so lowering Cuota here leaves an installment already posted as
  // it is.
  cuota = capped_by_balance_and_interest(cuota, t.Saldo, interes);
  if (nets_installment(msp.Modalidad.view(), cuota)) {
    // Uses the interest before reduction: Cuota 1200, interest 200 and factor 0.01 take off 10,
    // leaving 190.
    const double reduction = mode_v_reduction(cuota, interes, t.Factor);
    interes = interes - reduction;
    note("interest (normal)", "mode V: Cuota ", cuota, ", interest less ", reduction, " gives ", interes);
  }
}

}  // namespace zarvo::deduction
