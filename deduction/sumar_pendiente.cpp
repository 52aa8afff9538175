// SumarPendiente: the loan's pending ledger amounts, read with one statement
// on LIB. Both values go in as quoted literals, exactly as held.
#include <string>

#include "deduction/run.h"
#include "records/text_rules.h"

namespace zarvo::deduction {
namespace {

constexpr std::string_view kSelect = "Select * from LIB  WHERE  LIB.EMPLEADO = ";
constexpr std::string_view kAnd = " AND ";
constexpr std::string_view kPrestamo = " LIB.N_PRESTAMO = ";
constexpr std::string_view kOrder = " ORDER BY LIB.FECHA";

// The longest statement: both values with every character a quote doubled,
// plus their quotes. It must always fit SqlTexto, never run cut.
constexpr std::size_t kLongestStatement =
    kSelect.size() + kAnd.size() + kPrestamo.size() + kOrder.size() +
    2 * (kEmpleadoBytes - 1) + 2 + 2 * (kPrestamoBytes - 1) + 2;
static_assert(kLongestStatement < kSqlTextoBytes);

std::string statement_text(const MSP& msp) {
  std::string text;
  text.reserve(kLongestStatement);
  text += kSelect;
  text += FNSQLFMT(msp.Empleado.view());
  text += kAnd;
  text += kPrestamo;
  text += FNSQLFMT(msp.N_Prestamo.view());
  text += kOrder;
  return text;
}

}  // namespace

void SumarPendiente(Run& run) {
  ThreadFiles& files = run.files;
  run.sql_texto.assign(statement_text(files.msp));
  const std::string_view statement = clip(run.sql_texto.view());
  files.lib_file->set_statement(statement);

  const std::string error = runtime_error_text();
  if (!is_blank(error)) {
    if (!stop_message(error + " LIB  " + files.lib_file->driver_error())) {
      run.var.Terminar = true;
      return;
    }
    set_clipboard(statement);
  }

  double& pendiente = run.trabajo.Pendiente;
  while (files.access_lib->next() == 0) {
    const LIB& row = files.lib;
    if (is_blank(row.Referencia.view())) continue;
    if (!(row.Valor > 0)) continue;
    pendiente += row.Valor - row.Abonado;
    note("pending", "ledger row ", row.Referencia.view(), ": Valor ", row.Valor, " - Abonado ",
         row.Abonado, ", pending so far ", pendiente);
  }
}

}  // namespace zarvo::deduction
