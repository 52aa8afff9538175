// The deduction run's work area and variables. Both live for one call of
// ZARVO and start from the values given here at every call.
#pragma once

#include <cstdint>

#include "records/fields.h"
#include "records/records.h"

namespace zarvo {

// Trabajo: made at entry with every field 0, released at the end of the call.
struct Trabajo {
  std::int32_t Dias = 0;     // days of the period counted
  double Saldo = 0;          // balance as the step that uses it takes it
  double DiasInt = 0;        // days of interest
  double BaseAnual = 0;      // days of the interest year: 360, 365 or 366
  double Factor = 0;         // Tasa / 100 / BaseAnual * DiasInt
  double SaldoBruto = 0;     // balance before Rebaja_Saldo is taken off
  std::int32_t DiasExc = 0;  // days added to a period end on 28/29 February
  double FechaCorte = 0;     // day number of the interest cut-off, as a real
  double Pendiente = 0;      // sum of the loan's pending ledger amounts
};

// SqlTexto: the ledger statement's text buffer, 10040 bytes, zero-terminated.
using SqlTextoBuffer = ZText<kSqlTextoBytes>;

struct RunVariables {
  std::uint8_t Debug = 0;      // trace switch: 0 off
  double Cuota = 0;            // installment amount of the run
  double Interes = 0;          // interest of the run
  double ValorPct = 0;         // percentage charge of the run
  double NumCuotas = 0;        // installments MSP.Cuota is derived from
  std::int32_t PAGAR = 0;      // 1 when the due check found the installment due
  std::int32_t Verificar = 0;  // 1 when the installment goes through the due check
  ZText<5> VerificaPag;        // setting "Msp:VerificaPag", at most 4 characters
  ZText<5> TpCalcInt;          // setting "MSP:TpCalcInt", at most 4 characters
  bool Terminar = false;       // the user chose to end the program at a stop message
};

}  // namespace zarvo
