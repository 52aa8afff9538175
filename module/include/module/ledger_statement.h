// The ledger statement SumarPendiente issues for a loan: its pending LIB
// rows, both values as quoted literals, exactly as held. Inline, so that the
// runner can build the very same text to read it ahead without linking the
// module's internals.
#pragma once

#include <string>
#include <string_view>

#include "module/platform_interface.h"
#include "records/records.h"

namespace zarvo::deduction {

inline constexpr std::string_view kLedgerSelect = "Select * from LIB  WHERE  LIB.EMPLEADO = ";
inline constexpr std::string_view kLedgerAnd = " AND ";
inline constexpr std::string_view kLedgerPrestamo = " LIB.N_PRESTAMO = ";
inline constexpr std::string_view kLedgerOrder = " ORDER BY LIB.FECHA";

// The longest statement: both values with every character a quote doubled,
// plus their quotes. It must always fit SqlTexto, never run cut.
inline constexpr std::size_t kLongestLedgerStatement =
    kLedgerSelect.size() + kLedgerAnd.size() + kLedgerPrestamo.size() + kLedgerOrder.size() +
    2 * (kEmpleadoBytes - 1) + 2 + 2 * (kPrestamoBytes - 1) + 2;
static_assert(kLongestLedgerStatement < kSqlTextoBytes);

// The statement text for `msp`'s employee and loan number.
inline std::string ledger_statement(const MSP& msp) {
  std::string text;
  text.reserve(kLongestLedgerStatement);
  text += kLedgerSelect;
  text += FNSQLFMT(msp.Empleado.view());
  text += kLedgerAnd;
  text += kLedgerPrestamo;
  text += FNSQLFMT(msp.N_Prestamo.view());
  text += kLedgerOrder;
  return text;
}

}  // namespace zarvo::deduction
