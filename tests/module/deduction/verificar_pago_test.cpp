// The installment due check: the day sums with the end-of-February
// allowance, the fill-in of an empty last-deduction date, the outcome the
// run reads afterwards, and the due-check trace line.
#include <gtest/gtest.h>

#include <sstream>

#include "store/schema.h"
#include "tests/support/loan_scenario.h"

namespace zarvo::testing {
namespace {

constexpr auto kFUltDscto = store::column_index(Table::MSP, "F_ULT_DSCTO");
constexpr auto kCuota = store::column_index(Table::MSP, "CUOTA");

std::string show(RecordDate d) {
  if (d.empty()) return "no date";
  std::ostringstream out;
  out << d.year() << "-" << int{d.month} << "-" << int{d.day};
  return out.str();
}

// The number that follows `label` in a trace line; -1 when it is missing.
long number_after(const std::string& line, std::string_view label) {
  const auto at = line.find(label);
  if (at == std::string::npos) return -1;
  return std::strtol(line.c_str() + at + label.size(), nullptr, 10);
}

// A loan whose interval differs from the payroll's period, so the due check
// runs, with the trace on to read DiasExc and PAGAR back.
LoanScenario checked_loan(RecordDate ult_dscto, std::int32_t amortizacion, RecordDate f_fin) {
  LoanScenario s;
  s.msp.F_Ult_Dscto = ult_dscto;
  s.msp.Amortizacion = amortizacion;
  s.tnm.Dias_Periodo = 7;
  s.cpr = CPR{RecordDate::of(1, f_fin.month, f_fin.year()), f_fin};
  s.balances["CUO"] = 1000;
  s.concept_settings[{"CUO", "Msp:DEBUGzarvo"}] = "1";
  return s;
}

struct DueCase {
  const char* name;
  RecordDate ult_dscto;
  std::int32_t amortizacion;
  RecordDate f_fin;
  bool due;
  long dias_exc;
};

// Each allowance is pinned by a pair: the one day that its days make due,
// and the next day that they do not.
TEST(DueCheckTest, DueWhenLastDeductionPlusIntervalReachesThePeriodEnd) {
  const DueCase cases[] = {
      // 28 February 2021 + 2 and 31 January + 30 both fall on 2 March
      {"31 Jan + 30 against 28 Feb 2021", date(2021, 1, 31), 30, date(2021, 2, 28), true, 2},
      {"1 Feb + 30 against 28 Feb 2021", date(2021, 2, 1), 30, date(2021, 2, 28), false, 2},
      {"27 Feb has no allowance", date(2021, 1, 31), 30, date(2021, 2, 27), false, 0},
      // in 2024 31 January + 30 is 1 March: 29 February + 1, 28 February + 2
      {"31 Jan + 30 against 29 Feb 2024", date(2024, 1, 31), 30, date(2024, 2, 29), true, 1},
      {"1 Feb + 30 against 29 Feb 2024", date(2024, 2, 1), 30, date(2024, 2, 29), false, 1},
      {"31 Jan + 30 against 28 Feb 2024", date(2024, 1, 31), 30, date(2024, 2, 28), true, 2},
      {"1 Feb + 30 against 28 Feb 2024", date(2024, 2, 1), 30, date(2024, 2, 28), false, 2},
      // other months
      {"15 Mar + 30 against 31 Mar", date(2021, 3, 15), 30, date(2021, 3, 31), false, 0},
      {"1 Mar + 30 is 31 Mar: equality is due", date(2021, 3, 1), 30, date(2021, 3, 31), true, 0},
      {"the 28th of March has no allowance", date(2021, 2, 27), 30, date(2021, 3, 28), false, 0},
      // intervals
      {"negative interval", date(2021, 3, 15), -30, date(2021, 3, 31), true, 0},
      {"largest interval never wraps into due", date(2021, 1, 31), 2147483647, date(2021, 3, 31), false, 0},
      {"largest interval from an early date", date(1801, 1, 1), 2147483647, date(9999, 12, 31), false, 0},
  };
  for (const DueCase& c : cases) {
    FixtureStore store;
    const LoanRunResult r = run_loan(store, checked_loan(c.ult_dscto, c.amortizacion, c.f_fin));
    const std::string what = std::string(c.name) + ": " + show(c.ult_dscto) + " + " +
                             std::to_string(c.amortizacion) + " against " + show(c.f_fin);
    ASSERT_EQ(r.trace.size(), 1u) << what;
    EXPECT_EQ(number_after(r.trace[0], "PAGAR# "), c.due ? 1 : 0) << what << "\n" << r.trace[0];
    EXPECT_EQ(number_after(r.trace[0], "DiasExc# "), c.dias_exc) << what << "\n" << r.trace[0];
    if (c.due) {
      ASSERT_EQ(r.entries.size(), 1u) << what << " " << describe(r.entries);
      EXPECT_EQ(r.entries[0].Concepto.view(), "CUO") << what;
      EXPECT_EQ(r.entries[0].Valor, 100) << what;
    } else {
      EXPECT_TRUE(r.entries.empty()) << what << " " << describe(r.entries);
    }
    // The check never moves the last-deduction date on.
    EXPECT_EQ(r.msp.F_Ult_Dscto, c.ult_dscto) << what;
  }
}

struct FillInCase {
  const char* name;
  RecordDate f_inicio;
  double cuota;  // 0: derived (1200 / 12) and the loan record rewritten
  bool due;      // against 31 March 2021, interval 30
};

// An empty last-deduction date takes the loan's start, in the buffer only.
// The record is rewritten only for a derived installment, and that happens
// before the check, so the stored date stays empty either way.
TEST(DueCheckTest, EmptyLastDeductionTakesTheStartInTheBufferOnly) {
  const FillInCase cases[] = {
      {"start 1 Feb: due", date(2021, 2, 1), 100, true},
      {"start 15 Mar: not due", date(2021, 3, 15), 100, false},
      {"derived installment, due", date(2021, 2, 1), 0, true},
      {"derived installment, not due", date(2021, 3, 15), 0, false},
      {"no start either: due", RecordDate{}, 100, true},
  };
  for (const FillInCase& c : cases) {
    FixtureStore store;
    LoanScenario s = checked_loan(RecordDate{}, 30, date(2021, 3, 31));
    s.msp.F_Inicio = c.f_inicio;
    s.msp.Cuota = c.cuota;
    const LoanRunResult r = run_loan(store, s);
    EXPECT_EQ(r.msp.F_Ult_Dscto, c.f_inicio) << c.name << ": got " << show(r.msp.F_Ult_Dscto);
    ASSERT_TRUE(r.stored_msp) << c.name;
    EXPECT_TRUE(std::holds_alternative<std::monostate>(r.stored_msp->at(kFUltDscto)))
        << c.name << ": the stored F_ULT_DSCTO was written";
    EXPECT_EQ(std::get<double>(r.stored_msp->at(kCuota)), 100) << c.name;
    EXPECT_EQ(r.entries.size(), c.due ? 1u : 0u) << c.name << " " << describe(r.entries);
  }
}

TEST(DueCheckTest, WithNeitherDateTheInstallmentIsDueInEveryPeriod) {
  for (const RecordDate f_fin : {date(1801, 1, 31), date(2021, 2, 27), date(9999, 12, 31)}) {
    FixtureStore store;
    LoanScenario s = checked_loan(RecordDate{}, 30, f_fin);
    s.msp.F_Inicio = RecordDate{};
    const LoanRunResult r = run_loan(store, s);
    ASSERT_EQ(r.entries.size(), 1u) << show(f_fin) << " " << describe(r.entries);
    EXPECT_EQ(r.entries[0].Valor, 100) << show(f_fin);
  }
}

struct OutcomeCase {
  const char* name;
  RecordDate ult_dscto;
  double balance;
  std::vector<LedgerRow> ledger;
  long pagar;
  std::size_t trace_lines;  // the days method writes its own line after the due check's
  bool interest;
};

// With "Msp:VerificaPag" at "S" the run ends early only when the check found
// the installment not due, not when a due installment posts nothing. The
// days method writes a trace line whenever it runs, so that line shows the
// run reached the interest step even when there is nothing to charge.
TEST(DueCheckTest, DueButNothingPostedStillGoesOnToInterest) {
  const OutcomeCase cases[] = {
      {"due, zero balance", date(2021, 2, 1), 0, {}, 1, 2, false},
      {"due, pending rows take the whole balance",
       date(2021, 2, 1),
       1000,
       {{"2021-01-05", "R1", 1000, 0}},
       1,
       2,
       true},
      {"not due: early end", date(2021, 3, 15), 1000, {}, 0, 1, false},
  };
  for (const OutcomeCase& c : cases) {
    FixtureStore store;
    LoanScenario s = checked_loan(c.ult_dscto, 30, date(2021, 3, 31));
    s.tnm.Dias_Periodo = 30;  // the setting alone asks for the check
    s.concept_settings[{"CUO", "Msp:VerificaPag"}] = "S";
    s.balances["CUO"] = c.balance;
    s.ledger = c.ledger;
    s.interest_method = "D";
    s.msp.Modalidad = "A";
    s.msp.Tasa = 12;
    s.msp.Porcentaje = 1;
    s.msp.Valor = 20000;
    const LoanRunResult r = run_loan(store, s);
    ASSERT_FALSE(r.trace.empty()) << c.name;
    EXPECT_EQ(number_after(r.trace[0], "PAGAR# "), c.pagar) << c.name << "\n" << r.trace[0];
    EXPECT_EQ(r.trace.size(), c.trace_lines) << c.name;
    bool installment = false, interest = false;
    for (const TabNEntry& e : r.entries) {
      installment |= e.Concepto.view() == "CUO";
      interest |= e.Concepto.view() == "INT";
    }
    EXPECT_FALSE(installment) << c.name << " " << describe(r.entries);
    EXPECT_EQ(interest, c.interest) << c.name << " " << describe(r.entries);
    if (c.pagar == 0) {
      EXPECT_TRUE(r.entries.empty()) << c.name << " " << describe(r.entries);
    }
  }
}

struct TraceCase {
  const char* name;
  const char* prestamo;
  const char* empleado;
  RecordDate ult_dscto;
  RecordDate f_inicio;
  std::int32_t amortizacion;
  RecordDate f_fin;
  const char* verifica_pag;
  std::string line;  // before the padding to 1500
};

std::string first_difference(const std::string& expected, const std::string& got) {
  std::size_t at = 0;
  while (at < expected.size() && at < got.size() && expected[at] == got[at]) ++at;
  if (at == expected.size() && at == got.size()) return "none";
  std::ostringstream out;
  out << "at " << at << " (length " << expected.size() << " expected, " << got.size() << " got)\n"
      << "expected: [" << expected.substr(at, 60) << "]\n"
      << "got:      [" << got.substr(at, 60) << "]";
  return out.str();
}

TEST(DueCheckTraceTest, LineIsStoredExactlyAndPaddedTo1500) {
  const TraceCase cases[] = {
      {"due", "P1", "E1", date(2021, 1, 31), date(2021, 1, 1), 30, date(2021, 2, 28), "",
       "Prestamo P1 empleado E1 Cuota No Generada  MSP:F_Ult_Dscto 31.01.2021 + MSP:Amortizacion 30 "
       "Mayor que CPR:F_Fin 28.02.2021 +  DiasExc# 2 PAGAR# 1 Msp:VerificaPag "},
      {"not due, setting S", "P1", "E1", date(2021, 3, 15), date(2021, 1, 1), 30, date(2021, 3, 31), "S",
       "Prestamo P1 empleado E1 Cuota No Generada  MSP:F_Ult_Dscto 15.03.2021 + MSP:Amortizacion 30 "
       "Mayor que CPR:F_Fin 31.03.2021 +  DiasExc# 0 PAGAR# 0 Msp:VerificaPag S"},
      {"negative interval", "P1", "E1", date(2021, 3, 15), date(2021, 1, 1), -30, date(2021, 3, 31), "",
       "Prestamo P1 empleado E1 Cuota No Generada  MSP:F_Ult_Dscto 15.03.2021 + MSP:Amortizacion -30 "
       "Mayor que CPR:F_Fin 31.03.2021 +  DiasExc# 0 PAGAR# 1 Msp:VerificaPag "},
      {"empty date shows the start", "P1", "E1", RecordDate{}, date(2021, 2, 1), 30, date(2024, 2, 29), "",
       "Prestamo P1 empleado E1 Cuota No Generada  MSP:F_Ult_Dscto 01.02.2021 + MSP:Amortizacion 30 "
       "Mayor que CPR:F_Fin 29.02.2024 +  DiasExc# 1 PAGAR# 1 Msp:VerificaPag "},
      {"texts clipped at the end only, setting as held", "  P1  ", "E1  ", date(2021, 3, 15),
       date(2021, 1, 1), 30, date(2021, 3, 31), " S",
       "Prestamo   P1 empleado E1 Cuota No Generada  MSP:F_Ult_Dscto 15.03.2021 + MSP:Amortizacion 30 "
       "Mayor que CPR:F_Fin 31.03.2021 +  DiasExc# 0 PAGAR# 0 Msp:VerificaPag  S"},
  };
  for (const TraceCase& c : cases) {
    FixtureStore store;
    LoanScenario s = checked_loan(c.ult_dscto, c.amortizacion, c.f_fin);
    s.msp.N_Prestamo = c.prestamo;
    s.msp.Empleado = c.empleado;
    s.msp.F_Inicio = c.f_inicio;
    s.balances["CUO"] = 1000;
    s.concept_settings[{"CUO", "Msp:VerificaPag"}] = c.verifica_pag;
    const LoanRunResult r = run_loan(store, s);
    ASSERT_EQ(r.trace.size(), 1u) << c.name;
    const std::string expected = c.line + std::string(1500 - c.line.size(), ' ');
    EXPECT_EQ(r.trace[0], expected) << c.name << ": first difference "
                                    << first_difference(expected, r.trace[0]);
  }
}

// The line comes after the installment step: a user who ends the program at
// the step's stop message leaves no line, one who goes on leaves one line,
// written once the (capped) installment was posted.
TEST(DueCheckTraceTest, LineIsWrittenAfterTheInstallmentStep) {
  for (const bool go_on : {true, false}) {
    FixtureStore store;
    auto dropped = store.connection().pass_through("DROP TABLE LIB");
    ASSERT_TRUE(dropped->error_text().empty()) << dropped->driver_error();
    LoanScenario s = checked_loan(date(2021, 2, 1), 30, date(2021, 3, 31));
    s.continue_at_stop = go_on;
    const LoanRunResult r = run_loan(store, s);
    ASSERT_EQ(r.stop_messages.size(), 1u) << (go_on ? "continued" : "ended");
    if (go_on) {
      ASSERT_EQ(r.trace.size(), 1u);
      EXPECT_EQ(number_after(r.trace[0], "PAGAR# "), 1) << r.trace[0];
      ASSERT_EQ(r.entries.size(), 1u) << describe(r.entries);
      EXPECT_EQ(r.entries[0].Valor, 100);
    } else {
      EXPECT_TRUE(r.trace.empty()) << r.trace.front();
      EXPECT_TRUE(r.entries.empty()) << describe(r.entries);
    }
  }
}

}  // namespace
}  // namespace zarvo::testing
