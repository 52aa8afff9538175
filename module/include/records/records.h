// The records the deduction run reads and writes, with the fields it uses.
// The data library owns one instance of each per thread (see
// data_library.h); GLO:TAB_N's entry is process-wide.
//
// Text widths: MSP.Empleado and MSP.N_Prestamo hold 40 bytes each, so that
// both values quoted with every quote doubled (2n+2 characters each) and the
// fixed parts of the ledger statement always fit SqlTexto (10040 bytes).
#pragma once

#include <cstdint>

#include "records/fields.h"

namespace zarvo {

inline constexpr std::size_t kEmpleadoBytes = 41;
inline constexpr std::size_t kPrestamoBytes = 41;
inline constexpr std::size_t kReferenciaBytes = 61;
inline constexpr std::size_t kConceptBytes = 5;  // concept code: at most 4 characters
inline constexpr std::size_t kRruTextoChars = 1500;
inline constexpr std::size_t kSqlTextoBytes = 10040;

using ConceptCode = ZText<kConceptBytes>;

// MSP: one employee loan.
struct MSP {
  ZText<kEmpleadoBytes> Empleado;    // employee code
  ZText<kPrestamoBytes> N_Prestamo;  // loan number
  RecordDate F_Inicio;               // start of the loan
  double Valor = 0;                  // loan amount
  std::int32_t Plazo = 0;            // term, in the unit of Amortizacion
  std::int32_t Amortizacion = 0;     // days from one installment to the next
  ZText<2> Modalidad;                // interest mode: "A" or "V"
  double Tasa = 0;                   // interest rate, percent per year
  std::int32_t Per_I = 0;            // interest period, days
  std::int32_t Plazo_Rebaja = 0;     // taken off Plazo before counting installments
  RecordDate F_Ult_Dscto;            // last installment deduction
  RecordDate F_Ult_Int;              // interest charged up to this day
  double Cuota = 0;                  // installment amount
  double Porcentaje = 0;             // percentage of the percentage charge
  ZText<2> Base_Dias;                // "J": actual days of the year; else 360
};

// CMP: parameters of the loan's type.
struct CMP {
  ConceptCode Cpt_Cuota;       // installment concept
  ConceptCode Cpt_Interes;     // interest concept; blank charges no interest
  double Rebaja_Saldo = 0;     // taken off the balance before interest
  ConceptCode Cpt_Porcentaje;  // percentage-charge concept; blank charges nothing
  double Valor_Minimo = 0;     // MSP.Valor must exceed it for the percentage charge
};

// CPR: the payroll period being paid.
struct CPR {
  RecordDate F_Ini;  // first day of the period
  RecordDate F_Fin;  // last day of the period
};

// TNM: the payroll type.
struct TNM {
  double Divisor = 0;       // divisor of the percentage charge (times 1000)
  double Factor = 0;        // multiplier of the percentage charge
  double Dias_Periodo = 0;  // days of one payroll period
};

// LIB: one ledger row, as the row fetch places it.
struct LIB {
  double Valor = 0;                    // amount of the entry
  double Abonado = 0;                  // part already applied
  ZText<kReferenciaBytes> Referencia;  // a row counts only when not blank
};

// RRU: one trace line.
struct RRU {
  FixedText<kRruTextoChars> Texto;
};

// One entry of GLO:TAB_N. Concepto and Valor are the module's; the rest is
// the data library's, so the runner can attribute and order entries.
struct TabNEntry {
  ConceptCode Concepto;
  ZText<kEmpleadoBytes> Empleado;
  ZText<kPrestamoBytes> N_Prestamo;
  std::uint64_t Secuencia = 0;  // order of posting within the process
  double Valor = 0;
};

}  // namespace zarvo
