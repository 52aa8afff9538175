// InteresDias: interest from the day of the last interest charge to the
// cut-off in the period, only when the interest period has run out; 30/360
// count unless the basis is "J". The filled-in dates and period stay in
// the MSP buffer only.
#include "run.h"
#include "records/dates.h"
#include "rules/caps.h"
#include "rules/day_counts.h"
#include "rules/due_check.h"
#include "rules/interest.h"

namespace zarvo::deduction {

void InteresDias(Run& run) {
  MSP& msp = run.files.msp;
  const CPR& cpr = run.files.cpr;
  Trabajo& t = run.trabajo;
  double& interes = run.var.Interes;

  contar_dias_periodo(run);
  if (starts_from_loan_start(day_number(msp.F_Ult_Int)))
    msp.F_Ult_Int = record_date(day_number(msp.F_Inicio));
  msp.Per_I = interest_period(msp.Per_I, t.Dias);
  t.SaldoBruto = O_SLDMSP(msp.N_Prestamo.view(), run.files.cmp.Cpt_Cuota.view(), 0, 0);
  t.Saldo = round_whole(t.SaldoBruto - run.files.cmp.Rebaja_Saldo);
  t.DiasExc = end_of_february_allowance(cpr.F_Fin);
  if (run.var.Debug != 0) trace_interest_days(run);

  // The installment's due test, on the interest period.
  const DayNumber last_interest = day_number(msp.F_Ult_Int);
  const bool due = falls_due(last_interest, msp.Per_I, day_number(cpr.F_Fin), t.DiasExc);
  note("interest (days)", "last interest ", iso_date(last_interest), " + Per_I ", msp.Per_I,
       " against period end ", iso_date(day_number(cpr.F_Fin)), " + DiasExc ", t.DiasExc, ": ",
       due ? "due" : "not due");
  if (!due) {
    if (run.var.Debug != 0) trace_interest_not_due(run);
    return;
  }

  const std::int64_t cut_off = interest_cut_off(day_number(cpr.F_Ini), day_number(cpr.F_Fin), t.Dias);
  t.FechaCorte = static_cast<double>(cut_off);
  const bool actual_days = counts_actual_days(msp.Base_Dias.view());
  t.DiasInt = days_since_last_interest(last_interest, cut_off, actual_days);
  t.BaseAnual = actual_days ? base_anual_real(run) : kBasis360;
  t.Factor = interest_factor(msp.Tasa, t.BaseAnual, t.DiasInt);
  // Mode "V" charges interest on the balance left after the installment.
  if (nets_installment(msp.Modalidad.view(), run.var.Cuota)) t.Saldo = t.Saldo - run.var.Cuota;
  const double exact = t.Saldo * t.Factor;
  interes = zero_unless_positive(round_whole(exact));
  note("interest (days)", "cut-off ", iso_date(real_to_long(t.FechaCorte)), ", DiasInt ", t.DiasInt,
       ", BaseAnual ", t.BaseAnual, ", Factor ", t.Factor, ", balance ", t.Saldo, ", balance x Factor ",
       exact, " rounds to ", interes);
}

}  // namespace zarvo::deduction
