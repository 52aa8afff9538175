// CalcularInteres: the system setting "MSP:TpCalcInt" chooses the method:
// "N" (clipped, any case) the normal method, anything else the days method.
#include "run.h"
#include "rules/interest.h"

namespace zarvo::deduction {

void CalcularInteres(Run& run) {
  run.var.TpCalcInt =
      LEERVSV("MSP:TpCalcInt", 0, "Tipo de Calculo De Interses N-Normal , D-Dias", "Afanumerica", "N");
  const bool normal = uses_normal_method(run.var.TpCalcInt.view());
  note("interest method", "MSP:TpCalcInt '", run.var.TpCalcInt.view(),
       "': ", normal ? "normal method" : "days method");
  if (normal) {
    InteresNormal(run);
  } else {
    InteresDias(run);
  }
}

}  // namespace zarvo::deduction
