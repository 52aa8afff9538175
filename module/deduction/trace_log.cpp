// The trace lines of the due check and of the days-method interest, one RRU
// record each, stored as 1500-character fixed texts. Every blank of the
// pieces counts.
#include <string>

#include "run.h"
#include "records/dates.h"
#include "records/text_rules.h"

namespace zarvo::deduction {
namespace {

std::string date_text(RecordDate date) { return picture_d6(day_number(date)); }

// "Prestamo <loan> empleado <employee>", texts clipped.
std::string loan_prefix(const MSP& msp) {
  std::string line = "Prestamo ";
  line += clip(msp.N_Prestamo.view());
  line += " empleado ";
  line += clip(msp.Empleado.view());
  return line;
}

void append_line(Run& run, const std::string& line) {
  run.files.rru.Texto = line;
  run.files.rru_file->append(run.files.rru);
}

// `before_end` CPR:F_Fin " +  DiasExc# " DiasExc: how every line ends.
void add_period_end(std::string& line, const Run& run, std::string_view before_end) {
  line += before_end;
  line += date_text(run.files.cpr.F_Fin);
  line += " +  DiasExc# ";
  line += render_long(run.trabajo.DiasExc);
}

// The two days-method lines differ only in the words around their values.
std::string interest_days_line(const Run& run, std::string_view after_prefix, std::string_view before_end) {
  const MSP& msp = run.files.msp;
  std::string line = loan_prefix(msp);
  line += after_prefix;
  line += " MSP:F_Ult_Int ";
  line += date_text(msp.F_Ult_Int);
  line += " + MSP:Per_I ";
  line += render_long(msp.Per_I);
  add_period_end(line, run, before_end);
  return line;
}

}  // namespace

void trace_due_check(Run& run) {
  const MSP& msp = run.files.msp;
  std::string line = loan_prefix(msp);
  line += " Cuota No Generada ";
  line += " MSP:F_Ult_Dscto ";
  line += date_text(msp.F_Ult_Dscto);
  line += " + MSP:Amortizacion ";
  line += render_long(msp.Amortizacion);
  add_period_end(line, run, " Mayor que CPR:F_Fin ");
  line += " PAGAR# ";
  line += render_long(run.var.PAGAR);
  line += " Msp:VerificaPag ";
  line += run.var.VerificaPag.view();
  append_line(run, line);
}

void trace_interest_days(Run& run) { append_line(run, interest_days_line(run, "", "  CPR:F_Fin ")); }

void trace_interest_not_due(Run& run) {
  append_line(run, interest_days_line(run, " Intereses No Generados ", " Mayor que CPR:F_Fin "));
}

}  // namespace zarvo::deduction
