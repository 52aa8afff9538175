// ZARVO: the deduction run of one loan in one payroll period.
#include "module/zarvo.h"

#include <memory>
#include <new>
#include <string>

#include "run.h"
#include "records/dates.h"
#include "records/text_rules.h"
#include "rules/caps.h"
#include "rules/day_counts.h"
#include "rules/due_check.h"
#include "rules/installment_amount.h"
#include "rules/interest.h"
#include "rules/percentage.h"

namespace zarvo::deduction {
namespace {

// The trace switch: the setting read as a number, taken as a long, low 8 bits.
std::uint8_t trace_switch(std::string_view setting) {
  const auto as_long = static_cast<std::uint32_t>(real_to_long(text_to_number(setting)));
  return static_cast<std::uint8_t>(as_long & 0xFFu);
}

// A loan without a positive installment amount gets Valor / installments,
// the installments being (Plazo - Plazo_Rebaja) / Amortizacion (1 when that
// is 0), and its record is rewritten.
void derive_cuota(Run& run) {
  MSP& msp = run.files.msp;
  if (!needs_derived_installment(msp.Cuota)) return;
  run.var.NumCuotas = installment_count(msp.Plazo, msp.Plazo_Rebaja, msp.Amortizacion);
  msp.Cuota = derived_installment(msp.Valor, run.var.NumCuotas);
  note("installment amount", "MSP.Cuota was not positive: (Plazo ", msp.Plazo, " - Plazo_Rebaja ",
       msp.Plazo_Rebaja, ") / Amortizacion ", msp.Amortizacion, " = ", run.var.NumCuotas,
       " installments; Valor ", msp.Valor, " / ", run.var.NumCuotas, " = ", msp.Cuota,
       ", stored in the loan record");
  run.files.msp_file->rewrite(msp);
}

// The installment goes through the due check when the loan's interval
// differs from the payroll's period length, or the setting says "S".
void decide_due_check(Run& run) {
  const MSP& msp = run.files.msp;
  run.var.VerificaPag = VARCPTGEN(run.files.cmp.Cpt_Cuota.view(), "No", "No", "Msp:VerificaPag", 0);
  const bool verifies = verifies_payment(run.var.VerificaPag.view());
  run.var.Verificar = needs_due_check(msp.Amortizacion, run.files.tnm.Dias_Periodo, verifies) ? 1 : 0;
  note("due check decision", "Amortizacion ", msp.Amortizacion, " against Dias_Periodo ",
       run.files.tnm.Dias_Periodo, ", Msp:VerificaPag '", run.var.VerificaPag.view(), "': ",
       run.var.Verificar == 1 ? "installment goes through the due check"
                              : "installment posted without due check");
}

void run_deduction() {
  ThreadFiles& files = thread_files();
  // The two heap blocks of the run: made at entry, released on return.
  auto trabajo = std::make_unique<Trabajo>();
  auto sql_texto = std::make_unique<SqlTextoBuffer>();
  RunVariables var;
  Run run{files, var, *trabajo, *sql_texto};

  var.Debug = trace_switch(VARCPTGEN(files.cmp.Cpt_Cuota.view(), "No", "No", "Msp:DEBUGzarvo", 0));
  derive_cuota(run);
  var.Cuota = files.msp.Cuota;
  decide_due_check(run);

  if (var.Verificar == 1) {
    VerificarPago(run);
  } else {
    GenerarCuota(run);
  }
  if (var.Terminar) return;

  if (ends_after_installment(verifies_payment(var.VerificaPag.view()), var.PAGAR)) {
    note("early end", "Msp:VerificaPag is S and the installment is not due: no interest, no charge");
    return;
  }

  var.Interes = 0;
  if (charges_interest(files.cmp.Cpt_Interes.view(), files.msp.Modalidad.view())) {
    CalcularInteres(run);
    if (is_posted(var.Interes)) post("interest", files.cmp.Cpt_Interes.view(), var.Interes);
    note("interest", is_posted(var.Interes) ? "posted " : "not posted (not positive): ", var.Interes);
  } else {
    note("interest", "none: Cpt_Interes blank or Modalidad '", files.msp.Modalidad.view(),
         "' is neither A nor V");
  }

  var.ValorPct = 0;
  if (charges_percentage(files.cmp.Cpt_Porcentaje.view(), files.msp.Porcentaje)) {
    CalcularPorcentaje(run);
    if (is_posted(var.ValorPct)) post("percentage charge", files.cmp.Cpt_Porcentaje.view(), var.ValorPct);
    note("percentage charge",
         is_posted(var.ValorPct) ? "posted " : "not posted (not positive): ", var.ValorPct);
  } else {
    note("percentage charge", "none: Cpt_Porcentaje blank or Porcentaje ", files.msp.Porcentaje,
         " not positive");
  }
}

}  // namespace

// Amounts are bounded like every stored real: inputs within their limits
// can still multiply into amounts beyond them (a tiny divisor, a huge rate
// or factor), and such an amount is no deduction anyone can pay or store.
// Rather than posting it, or cutting it to something that looks valid,
// the loan's run is reported as failed, so that none of its entries count.
void post(std::string_view step, std::string_view concepto, double valor) {
  if (!fits_stored_real(valor)) {
    const std::string what = "amount for concept " + std::string(clip(first_chars(concepto, 4))) + " is " +
                             render_real(valor) + " in the " + std::string(step) +
                             " step, which does not fit a stored real (finite, magnitude below 1e15); "
                             "nothing posted";
    report_run_failure("posting", what, what);
    return;
  }
  glo_tab_n().post(first_chars(concepto, 4), valor);
}

void contar_dias_periodo(Run& run) {
  const CPR& cpr = run.files.cpr;
  run.trabajo.Dias = period_days(day_number(cpr.F_Ini), day_number(cpr.F_Fin), run.files.tnm.Dias_Periodo);
}

double base_anual_real(const Run& run) { return actual_year_basis(day_number(run.files.cpr.F_Fin)); }

}  // namespace zarvo::deduction

// No exception leaves the module: a run that cannot be completed is
// reported to the host, which then does not take the loan as run.
extern "C" void ZARVO(void) {
  try {
    zarvo::deduction::run_deduction();
  } catch (const std::bad_alloc&) {
    zarvo::report_run_failure("not enough memory for the deduction run");
  } catch (const std::exception& e) {
    zarvo::report_run_failure(e.what());
  } catch (...) {
    zarvo::report_run_failure("the deduction run failed");
  }
}
