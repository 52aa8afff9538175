/*
 * Puts a loan into a store and into the calling thread's record buffers, runs ZARVO and gathers
 * what it left. run_loan writes the rows and the buffers before call_zarvo, while run_again goes
 * straight to call_zarvo and so starts from whatever the earlier run left. Both must run on the
 * same thread, since the buffers belong to it.
 */
#include "tests/support/loan_scenario.h"

#include <gtest/gtest.h>

#include <sstream>

#include "datalib/record_codec.h"
#include "datalib/tab_n_queue.h"
#include "datalib/thread_binding.h"
#include "module/zarvo.h"
#include "records/number_rules.h"
#include "module/platform_interface.h"
#include "runtime/runtime.h"

namespace zarvo::testing {
namespace {

// s.cpr and s.tnm get no row here; run_loan passes them through the thread's buffers alone.
void store_scenario(store::Connection& c, const LoanScenario& s) {
  const std::string loan(s.msp.N_Prestamo.view());
  const std::string employee(s.msp.Empleado.view());
  c.insert(Table::MSP, datalib::msp_row(s.msp, "T"));
  c.insert(Table::CMP, Row{"T", std::string(s.cmp.Cpt_Cuota.view()), std::string(s.cmp.Cpt_Interes.view()),
                           s.cmp.Rebaja_Saldo, std::string(s.cmp.Cpt_Porcentaje.view()), s.cmp.Valor_Minimo});
  for (const auto& [concept_code, balance] : s.balances)
    c.insert(Table::SALDO, Row{loan, concept_code, balance});
  for (const auto& row : s.ledger)
    c.insert(Table::LIB, Row{employee, loan, row.fecha, row.referencia, row.valor, row.abonado});
  for (const auto& [key, value] : s.concept_settings)
    c.insert(Table::CPTVAR, Row{key.first, key.second, value});
  // An unset method leaves the row out, while an empty string still inserts one.
  if (s.interest_method) c.insert(Table::VSV, Row{"MSP:TpCalcInt", *s.interest_method, "", ""});
}

std::vector<std::string> trace_lines(store::Connection& c) {
  std::vector<std::pair<std::int64_t, std::string>> rows;
  c.scan(Table::RRU, [&](const Row& row) {
    rows.emplace_back(std::get<std::int64_t>(row[0]), std::get<std::string>(row[1]));
  });
  // Pairs compare by number first, so 9 comes before 10 whatever order the scan gave.
  std::sort(rows.begin(), rows.end());
  std::vector<std::string> lines;
  for (auto& row : rows) lines.push_back(std::move(row.second));
  return lines;
}

LoanRunResult call_zarvo(FixtureStore& store, const LoanScenario& scenario) {
  LoanRunResult result;
  runtime::set_stop_handler([&](std::string_view text) {
    result.stop_messages.emplace_back(text);
    return scenario.continue_at_stop;
  });
  runtime::set_clipboard_handler([&](std::string_view text) { result.clipboard.emplace_back(text); });
  datalib::bind_thread(store.connection());
  // Discards a failure left from before, so that the one taken after ZARVO belongs to this call.
  runtime::take_run_failure();

  ZARVO();

  result.failure = runtime::take_run_failure();
  datalib::unbind_thread();
  // The handlers hold references to the local result and to the scenario, so they must not outlive
  // this call.
  runtime::set_stop_handler({});
  runtime::set_clipboard_handler({});
  result.msp = thread_files().msp;
  result.entries = datalib::tab_n_queue().take_loan(scenario.msp.N_Prestamo.view());
  // Covers the whole RRU table, so after run_again it includes lines of earlier runs that are
  // still stored.
  result.trace = trace_lines(store.connection());
  result.stored_msp = store.connection().find(Table::MSP, scenario.msp.N_Prestamo.view());
  return result;
}

}  // namespace

MSP LoanScenario::undue_msp(std::string_view key) {
  MSP m = default_msp();
  m.N_Prestamo = key;
  m.Amortizacion = 15;
  return m;
}

MSP LoanScenario::default_msp() {
  MSP m;
  m.Empleado = "E1";
  m.N_Prestamo = "P1";
  m.F_Inicio = date(2021, 1, 1);
  // 1200 / 100 gives 12 installments, and 12 intervals of 30 make the 360 of Plazo.
  m.Valor = 1200;
  m.Plazo = 360;
  m.Amortizacion = 30;
  m.Cuota = 100;
  return m;
}

CMP LoanScenario::default_cmp() {
  CMP c;
  c.Cpt_Cuota = "CUO";
  c.Cpt_Interes = "INT";
  c.Cpt_Porcentaje = "PCT";
  return c;
}

LoanScenario worked_example_loan(std::optional<std::string> method) {
  LoanScenario s;
  s.interest_method = std::move(method);
  s.cpr = {date(2021, 2, 1), date(2021, 2, 28)};
  s.tnm.Dias_Periodo = 30;
  s.msp.F_Ult_Int = date(2021, 1, 31);
  s.msp.Per_I = 30;
  s.msp.Tasa = 12;
  s.msp.Modalidad = "A";
  s.msp.Cuota = 1000;
  s.balances["CUO"] = 10000;
  return s;
}

LoanRunResult run_loan(FixtureStore& store, const LoanScenario& scenario) {
  store_scenario(store.connection(), scenario);
  ThreadFiles& files = thread_files();
  files.msp = scenario.msp;
  files.cmp = scenario.cmp;
  files.cpr = scenario.cpr;
  files.tnm = scenario.tnm;
  return call_zarvo(store, scenario);
}

// Only the stop answer and the loan number of the scenario count here, so the number must be that
// of the loan already in the buffers.
LoanRunResult run_again(FixtureStore& store, const LoanScenario& scenario) {
  return call_zarvo(store, scenario);
}

std::string describe(const std::vector<TabNEntry>& entries) {
  std::ostringstream out;
  out << "[";
  for (const TabNEntry& e : entries) out << " " << e.Concepto.view() << "=" << render_real(e.Valor);
  out << " ]";
  return out.str();
}

std::optional<double> posted(const LoanRunResult& result, std::string_view concepto) {
  std::optional<double> amount;
  for (const TabNEntry& e : result.entries) {
    if (e.Concepto.view() != concepto) continue;
    // A failed check does not end the loop: CUO=100 followed by CUO=50 fails the test and returns
    // 50.
    EXPECT_FALSE(amount) << "two entries for " << concepto << ": " << describe(result.entries);
    amount = e.Valor;
  }
  return amount;
}

std::string show(std::optional<double> amount) {
  return amount ? render_real(*amount) : std::string("nothing");
}

}  // namespace zarvo::testing
