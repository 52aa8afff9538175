// Trace lines in RRU: the exact stored text of the due-check line and of the
// two days-method lines, their order, and when nothing is written at all.
// Each expected line is spelt out in full; every blank counts, and the
// stored text is the line followed by blanks to 1500 characters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/records.h"
#include "tests/support/loan_scenario.h"

namespace zarvo::testing {
namespace {

// Days-method interest with the trace on: last interest 31 January 2021,
// interest period 30, period 1 to 28 February 2021 (due on 2 March, the
// period end plus the February allowance). Interval and period length are
// both 30, so the installment goes without the due check.
LoanScenario traced_loan() {
  LoanScenario s = worked_example_loan("D");
  s.msp.Cuota = LoanScenario::default_msp().Cuota;
  s.concept_settings[{"CUO", "Msp:DEBUGzarvo"}] = std::string("1");
  return s;
}

// Nothing due in March 2021: the installment (15 Mar + 28) and the interest
// (15 Mar + 30) both fall in April.
void nothing_due_in_march(LoanScenario& s) {
  s.cpr = {date(2021, 3, 1), date(2021, 3, 31)};
  s.msp.Amortizacion = 28;
  s.msp.F_Ult_Dscto = date(2021, 3, 15);
  s.msp.F_Ult_Int = date(2021, 3, 15);
}

struct TraceCase {
  const char* name;
  void (*setup)(LoanScenario&);
  std::vector<std::string> lines;  // as built, before the padding
};

std::string stored(const std::string& line) { return line + std::string(kRruTextoChars - line.size(), ' '); }

std::string clipped(const std::string& text) { return text.substr(0, text.find_last_not_of(' ') + 1); }

TEST(TraceLogTest, StoredLinesMatchTheirPiecesExactly) {
  const TraceCase cases[] = {
      {"days method, due: first line only",
       [](LoanScenario&) {},
       {"Prestamo P1 empleado E1 MSP:F_Ult_Int 31.01.2021 + MSP:Per_I 30  CPR:F_Fin 28.02.2021 "
        "+  DiasExc# 2"}},
      {"days method, not due: first line, then second",
       [](LoanScenario& s) { s.msp.F_Ult_Int = date(2021, 2, 15); },
       {"Prestamo P1 empleado E1 MSP:F_Ult_Int 15.02.2021 + MSP:Per_I 30  CPR:F_Fin 28.02.2021 "
        "+  DiasExc# 2",
        "Prestamo P1 empleado E1 Intereses No Generados  MSP:F_Ult_Int 15.02.2021 + MSP:Per_I 30 "
        "Mayor que CPR:F_Fin 28.02.2021 +  DiasExc# 2"}},
      {"due check and days method, both due: due-check line first",
       [](LoanScenario& s) {
         s.msp.Amortizacion = 28;
         s.msp.F_Ult_Dscto = date(2021, 1, 31);
         s.concept_settings[{"CUO", "Msp:VerificaPag"}] = std::string("s");
       },
       {"Prestamo P1 empleado E1 Cuota No Generada  MSP:F_Ult_Dscto 31.01.2021 + "
        "MSP:Amortizacion 28 Mayor que CPR:F_Fin 28.02.2021 +  DiasExc# 2 PAGAR# 1 "
        "Msp:VerificaPag s",
        "Prestamo P1 empleado E1 MSP:F_Ult_Int 31.01.2021 + MSP:Per_I 30  CPR:F_Fin 28.02.2021 "
        "+  DiasExc# 2"}},
      {"nothing due: three lines",
       nothing_due_in_march,
       {"Prestamo P1 empleado E1 Cuota No Generada  MSP:F_Ult_Dscto 15.03.2021 + "
        "MSP:Amortizacion 28 Mayor que CPR:F_Fin 31.03.2021 +  DiasExc# 0 PAGAR# 0 "
        "Msp:VerificaPag ",
        "Prestamo P1 empleado E1 MSP:F_Ult_Int 15.03.2021 + MSP:Per_I 30  CPR:F_Fin 31.03.2021 "
        "+  DiasExc# 0",
        "Prestamo P1 empleado E1 Intereses No Generados  MSP:F_Ult_Int 15.03.2021 + MSP:Per_I 30 "
        "Mayor que CPR:F_Fin 31.03.2021 +  DiasExc# 0"}},
      {"29 February 2024 shows an allowance of 1",
       [](LoanScenario& s) {
         s.cpr = {date(2024, 2, 1), date(2024, 2, 29)};
         s.msp.F_Ult_Int = date(2024, 2, 1);
       },
       {"Prestamo P1 empleado E1 MSP:F_Ult_Int 01.02.2024 + MSP:Per_I 30  CPR:F_Fin 29.02.2024 "
        "+  DiasExc# 1",
        "Prestamo P1 empleado E1 Intereses No Generados  MSP:F_Ult_Int 01.02.2024 + MSP:Per_I 30 "
        "Mayor que CPR:F_Fin 29.02.2024 +  DiasExc# 1"}},
      {"texts lose trailing blanks and keep leading ones",
       [](LoanScenario& s) {
         s.msp.N_Prestamo = " P1  ";
         s.msp.Empleado = " E1 ";
       },
       {"Prestamo  P1 empleado  E1 MSP:F_Ult_Int 31.01.2021 + MSP:Per_I 30  CPR:F_Fin "
        "28.02.2021 +  DiasExc# 2"}},
      {"empty F_Ult_Int shows F_Inicio",
       [](LoanScenario& s) {
         s.msp.F_Ult_Int = {};
         s.msp.F_Inicio = date(2021, 1, 5);
       },
       {"Prestamo P1 empleado E1 MSP:F_Ult_Int 05.01.2021 + MSP:Per_I 30  CPR:F_Fin 28.02.2021 "
        "+  DiasExc# 2"}},
      {"Per_I 0 shows the period's day count",
       [](LoanScenario& s) { s.msp.Per_I = 0; },
       {"Prestamo P1 empleado E1 MSP:F_Ult_Int 31.01.2021 + MSP:Per_I 28  CPR:F_Fin 28.02.2021 "
        "+  DiasExc# 2"}},
      // The empty F_Ult_Dscto shows the F_Inicio that stands in for it.
      {"negative longs keep their sign",
       [](LoanScenario& s) {
         s.msp.Amortizacion = -30;
         s.msp.Per_I = -5;
       },
       {"Prestamo P1 empleado E1 Cuota No Generada  MSP:F_Ult_Dscto 01.01.2021 + "
        "MSP:Amortizacion -30 Mayor que CPR:F_Fin 28.02.2021 +  DiasExc# 2 PAGAR# 1 "
        "Msp:VerificaPag ",
        "Prestamo P1 empleado E1 MSP:F_Ult_Int 31.01.2021 + MSP:Per_I -5  CPR:F_Fin 28.02.2021 "
        "+  DiasExc# 2"}},

      // No line at all.
      {"switch at 0, nothing due",
       [](LoanScenario& s) {
         nothing_due_in_march(s);
         s.concept_settings[{"CUO", "Msp:DEBUGzarvo"}] = std::string("0");
       },
       {}},
      {"normal method without the due check",
       [](LoanScenario& s) {
         s.interest_method = std::string("N");
         s.msp.F_Ult_Int = date(2021, 2, 15);
       },
       {}},
  };
  for (const TraceCase& c : cases) {
    FixtureStore store;
    LoanScenario s = traced_loan();
    c.setup(s);
    const LoanRunResult r = run_loan(store, s);
    ASSERT_EQ(r.trace.size(), c.lines.size()) << c.name;
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      const std::string& got = r.trace[i];
      const std::string expected = stored(c.lines[i]);
      std::size_t at = 0;
      while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
      EXPECT_TRUE(got == expected) << c.name << ", line " << i + 1 << ", first difference at column " << at
                                   << "\n  expected '" << c.lines[i] << "'\n  got      '" << clipped(got)
                                   << "' (" << got.size() << " characters)";
    }
  }
}

}  // namespace
}  // namespace zarvo::testing
