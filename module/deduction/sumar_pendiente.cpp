// SumarPendiente: the loan's pending ledger amounts, read with one statement
// on LIB. Both values go in as quoted literals, exactly as held.
#include <string>

#include "module/ledger_statement.h"
#include "run.h"
#include "records/text_rules.h"
#include "rules/caps.h"

namespace zarvo::deduction {

void SumarPendiente(Run& run) {
  ThreadFiles& files = run.files;
  run.sql_texto.assign(ledger_statement(files.msp));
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
    if (!counts_as_pending(row.Referencia.view(), row.Valor)) continue;
    pendiente += row.Valor - row.Abonado;
    note("pending", "ledger row ", row.Referencia.view(), ": Valor ", row.Valor, " - Abonado ", row.Abonado,
         ", pending so far ", pendiente);
  }
}

}  // namespace zarvo::deduction
