// The state one call of ZARVO shares between its operations: the calling
// thread's records and files, the run's variables, the work area Trabajo and
// the statement buffer SqlTexto. Each operation takes the run and works on
// it, as the nested operations of one procedure would.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "records/number_rules.h"
#include "module/platform_interface.h"
#include "work_area.h"

namespace zarvo::deduction {

struct Run {
  ThreadFiles& files;
  RunVariables& var;
  Trabajo& trabajo;
  SqlTextoBuffer& sql_texto;
};

// The operations of the run, each in the file named for it.
void VerificarPago(Run& run);       // installment due check
void GenerarCuota(Run& run);        // installment posting
void SumarPendiente(Run& run);      // pending ledger amounts of the loan
void CalcularInteres(Run& run);     // interest, by the method the setting chooses
void InteresNormal(Run& run);       // interest on the balance for the period's days
void InteresDias(Run& run);         // interest since the last interest charge
void CalcularPorcentaje(Run& run);  // percentage charge on the loan amount

// Days of the period counted, by the rule period_days() (rules/day_counts.h)
// on the run's period and payroll type. Stored in Dias.
void contar_dias_periodo(Run& run);

// Days of the calendar year of the period's last day (365 or 366), by the
// rule actual_year_basis().
double base_anual_real(const Run& run);

// Sets TAB_N.Concepto (first 4 characters of the code as held) and
// TAB_N.Valor and appends the entry. An amount that does not fit a stored
// real (fits_stored_real()) is not posted: the run is reported as failed
// with the amount and `step` ("installment", "interest", ...).
void post(std::string_view step, std::string_view concepto, double valor);

// Trace lines, written only while Debug is not 0.
void trace_due_check(Run& run);
void trace_interest_days(Run& run);
void trace_interest_not_due(Run& run);

// Describes a step for zarvo explain; costs nothing when nobody listens.
template <typename... Parts>
void note(std::string_view step, const Parts&... parts) {
  if (!explaining()) return;
  std::string detail;
  auto add = [&detail](const auto& part) {
    using T = std::decay_t<decltype(part)>;
    if constexpr (std::is_same_v<T, double>)
      detail += render_real(part);
    else if constexpr (std::is_integral_v<T>)
      detail += std::to_string(part);
    else
      detail += part;
  };
  (add(parts), ...);
  explain(step, detail);
}

}  // namespace zarvo::deduction
