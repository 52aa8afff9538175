// GenerarCuota: the installment, capped by the balance and then so far that
// installment and pending ledger amounts together stay within the balance.
// Cuota keeps the capped value for the interest steps even when nothing is
// posted.
#include "run.h"
#include "records/text_rules.h"
#include "rules/caps.h"

namespace zarvo::deduction {

void GenerarCuota(Run& run) {
  const MSP& msp = run.files.msp;
  const CMP& cmp = run.files.cmp;
  Trabajo& t = run.trabajo;
  double& cuota = run.var.Cuota;

  t.Saldo = O_SLDMSP(msp.N_Prestamo.view(), cmp.Cpt_Cuota.view(), 0, 0);
  note("installment", "Cuota ", cuota, ", balance ", t.Saldo);
  if (const double capped = capped_by_balance(cuota, t.Saldo); capped < cuota) {
    cuota = capped;
    note("installment", "capped by the balance: Cuota ", cuota);
  }
  if (!greater_than_empty(cmp.Cpt_Cuota.view())) {
    note("installment", "no installment concept: nothing posted");
    return;
  }

  t.Pendiente = 0;
  SumarPendiente(run);
  if (run.var.Terminar) return;

  if (pending_exceeds_room(cuota, t.Saldo, t.Pendiente)) {
    cuota = capped_by_pending(cuota, t.Saldo, t.Pendiente);
    note("installment", "pending ", t.Pendiente, " exceeds balance - Cuota: Cuota ", cuota);
  }
  if (is_posted(cuota)) post("installment", cmp.Cpt_Cuota.view(), cuota);
  note("installment", is_posted(cuota) ? "posted " : "not posted (not positive): ", cuota);
}

}  // namespace zarvo::deduction
