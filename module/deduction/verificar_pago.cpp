// VerificarPago: is the installment due in this period? When it is, the
// installment step runs. The last-deduction date is never moved forward
// here; an empty one is filled from the loan's start, in the buffer only.
#include "run.h"
#include "records/dates.h"
#include "rules/due_check.h"

namespace zarvo::deduction {
namespace {
constexpr std::int64_t kLastDayNumber = 3'000'000;  // about the year 9999
}  // namespace

void VerificarPago(Run& run) {
  MSP& msp = run.files.msp;
  run.var.PAGAR = 0;
  if (starts_from_loan_start(day_number(msp.F_Ult_Dscto)))
    msp.F_Ult_Dscto = record_date(day_number(msp.F_Inicio));
  run.trabajo.DiasExc = end_of_february_allowance(run.files.cpr.F_Fin);

  const DayNumber last_deduction = day_number(msp.F_Ult_Dscto);
  const std::int64_t next_due = next_due_day(last_deduction, msp.Amortizacion);
  const bool due =
      falls_due(last_deduction, msp.Amortizacion, day_number(run.files.cpr.F_Fin), run.trabajo.DiasExc);
  note("due check", "last deduction ", iso_date(day_number(msp.F_Ult_Dscto)), " + Amortizacion ",
       msp.Amortizacion, " = ",
       (next_due <= kLastDayNumber ? iso_date(static_cast<DayNumber>(next_due)) : "beyond any date"),
       " against period end ", iso_date(day_number(run.files.cpr.F_Fin)), " + DiasExc ", run.trabajo.DiasExc,
       ": ", due ? "due" : "not due");
  if (due) {
    run.var.PAGAR = 1;
    GenerarCuota(run);
  }
  if (run.var.Terminar) return;
  if (run.var.Debug != 0) trace_due_check(run);
}

}  // namespace zarvo::deduction
