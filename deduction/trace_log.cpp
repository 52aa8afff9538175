// The trace lines of the due check and of the days-method interest, one RRU
// record each, stored as 1500-character fixed texts. Every blank of the
// pieces counts.
#include <string>

#include "deduction/run.h"
#include "records/dates.h"
#include "records/text_rules.h"

namespace zarvo::deduction {
namespace {

std::string date_text(RecordDate date) { return picture_d6(day_number(date)); }

// "Prestamo <loan> empleado <employee>", texts clipped.
std::string loan_prefix(const MSP& msp) {
  // Loan and employee are clipped so that the padding of their fixed fields does not spread the
  // line.
  std::string line = "Prestamo ";
  line += clip(msp.N_Prestamo.view());
  line += " empleado ";
  line += clip(msp.Empleado.view());
  return line;
}

// Reuses the run's one RRU record: Texto is overwritten and appended at once, so no line depends
// on the one before.
void append_line(Run& run, const std::string& line) {
  run.files.rru.Texto = line;
  run.files.rru_file->append(run.files.rru);
}

}  // namespace

// The words "Mayor que" are fixed text: nothing is compared here, and the line shows the operands
// next to PAGAR and VerificaPag as they stand at the call.
void trace_due_check(Run& run) {
  const MSP& msp = run.files.msp;
  std::string line = loan_prefix(msp);
  line += " Cuota No Generada ";
  line += " MSP:F_Ult_Dscto ";
  line += date_text(msp.F_Ult_Dscto);
  line += " + MSP:Amortizacion ";
  line += render_long(msp.Amortizacion);
  line += " Mayor que CPR:F_Fin ";
  line += date_text(run.files.cpr.F_Fin);
  line += " +  DiasExc# ";
  line += render_long(run.trabajo.DiasExc);
  line += " PAGAR# ";
  line += render_long(run.var.PAGAR);
  line += " Msp:VerificaPag ";
  // Not clipped, unlike the loan and employee, so any trailing blanks in the view stay in the
  // line.
  line += run.var.VerificaPag.view();
  append_line(run, line);
}

void trace_interest_days(Run& run) {
  const MSP& msp = run.files.msp;
  std::string line = loan_prefix(msp);
  line += " MSP:F_Ult_Int ";
  line += date_text(msp.F_Ult_Int);
  line += " + MSP:Per_I ";
  line += render_long(msp.Per_I);
  line += "  CPR:F_Fin ";
  line += date_text(run.files.cpr.F_Fin);
  line += " +  DiasExc# ";
  line += render_long(run.trabajo.DiasExc);
  append_line(run, line);
}

// Gives the same operands as trace_interest_days(), worded as interest not generated. Adjoining
// literals each bring a blank, so loan 12 of employee 7 starts "Prestamo 12 empleado 7 Intereses
// No Generados  MSP:F_Ult_Int", with two blanks before MSP.
void trace_interest_not_due(Run& run) {
  const MSP& msp = run.files.msp;
  std::string line = loan_prefix(msp);
  line += " Intereses No Generados ";
  line += " MSP:F_Ult_Int ";
  line += date_text(msp.F_Ult_Int);
  line += " + MSP:Per_I ";
  line += render_long(msp.Per_I);
  line += " Mayor que CPR:F_Fin ";
  line += date_text(run.files.cpr.F_Fin);
  line += " +  DiasExc# ";
  line += render_long(run.trabajo.DiasExc);
  append_line(run, line);
}

}  // namespace zarvo::deduction
