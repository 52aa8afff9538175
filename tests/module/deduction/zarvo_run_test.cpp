// The deduction run as a whole: fresh start, trace switch, derivation and
// rewrite of the installment amount, the due-check decision, the early end,
// the gates of interest and percentage charge, and the order of postings.
#include <gtest/gtest.h>

#include "datalib/record_codec.h"
#include "records/text_rules.h"
#include "store/schema.h"
#include "tests/support/loan_scenario.h"

namespace zarvo::testing {
namespace {

// Runs a whole deduction for one loan per case and judges it by the posted entries, the trace
// lines and the loan record. A test fills a LoanScenario, hands it with a new FixtureStore to
// run_loan, and checks the LoanRunResult. The case tables change a few inputs at a time, so the
// number and concepts of the entries show which steps ran. The last test calls run_again on the
// same store, so there the order of calls matters.
constexpr auto kCuota = store::column_index(store::Table::MSP, "CUOTA");

// Reads the amount from the stored row, not from the run's buffer in r.msp. The row must exist and
// hold a double in CUOTA; std::get throws on an empty column.
double stored_cuota(const LoanRunResult& r) { return std::get<double>(r.stored_msp->at(kCuota)); }

struct DerivationCase {
  const char* name;
  double cuota;
  double valor;
  std::int32_t plazo, plazo_rebaja, amortizacion;
  double expected_cuota;
  bool rewritten;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name on failure instead
// of its raw bytes.
void PrintTo(const DerivationCase& c, std::ostream* os) { *os << c.name; }

class DerivationTest : public ::testing::TestWithParam<DerivationCase> {};

TEST_P(DerivationTest, DerivesAndRewritesOnlyAMissingInstallment) {
  const DerivationCase& c = GetParam();
  FixtureStore store;
  LoanScenario s;
  s.msp.Cuota = c.cuota;
  s.msp.Valor = c.valor;
  s.msp.Plazo = c.plazo;
  s.msp.Plazo_Rebaja = c.plazo_rebaja;
  s.msp.Amortizacion = c.amortizacion;
  s.tnm.Dias_Periodo = c.amortizacion;  // no due check
  // Far above any amount in the table, so the cap at the balance never changes the posted
  // installment.
  s.balances["CUO"] = 1e9;
  const LoanRunResult r = run_loan(store, s);
  EXPECT_DOUBLE_EQ(r.msp.Cuota, c.expected_cuota) << c.name;
  // A derived amount must also reach the stored record, while a positive one leaves the record as
  // it was. The negative case shows the difference: -5 goes in and 100 is stored.
  EXPECT_EQ(stored_cuota(r), c.rewritten ? c.expected_cuota : c.cuota) << c.name;
  if (c.expected_cuota > 0) {
    ASSERT_FALSE(r.entries.empty()) << c.name;
    EXPECT_EQ(r.entries[0].Valor, c.expected_cuota) << c.name;
  } else {
    EXPECT_TRUE(r.entries.empty()) << c.name;
  }
}

// The amount is Valor / ((Plazo - Plazo_Rebaja) / Amortizacion): 1200 / (360 / 30) = 100. A count
// of zero, or an interval of zero, is taken as one installment, which gives the full 1000. A
// rebate beyond the term gives (30 - 90) / 30 = -2 and so -500, which is written to the record but
// posts nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, DerivationTest,
    ::testing::Values(DerivationCase{"twelve installments", 0, 1200, 360, 0, 30, 100, true},
                      DerivationCase{"negative amount derived the same", -5, 1200, 360, 0, 30, 100, true},
                      // 365 / 30 = 12.1666..., 1000 / 12.1666... = 82.19178082191781, neither rounded
                      DerivationCase{"fractional count", 0, 1000, 365, 0, 30, 1000.0 / (365.0 / 30.0), true},
                      DerivationCase{"no installments left gives one", 0, 1000, 90, 90, 30, 1000, true},
                      DerivationCase{"rebate beyond the term", 0, 1000, 30, 90, 30, 1000.0 / (-60.0 / 30.0),
                                     true},
                      DerivationCase{"zero interval counts one installment", 0, 1000, 360, 0, 0, 1000, true},
                      DerivationCase{"positive amount kept", 150, 1200, 360, 0, 30, 150, false}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in parameter names, and they must
      // be unique: "twelve installments" becomes "twelve_installments".
      std::string n = info.param.name;
      for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST(DerivationTest, FractionalCountIsTheUnroundedQuotient) {
  FixtureStore store;
  LoanScenario s;
  s.msp.Cuota = 0;
  s.msp.Valor = 1000;
  s.msp.Plazo = 365;
  const LoanRunResult r = run_loan(store, s);
  // The narrow tolerance rules out an amount rounded to cents at any stage.
  EXPECT_NEAR(r.msp.Cuota, 82.1917808219178, 1e-12);
  EXPECT_NE(r.msp.Cuota, 82.19);
}

struct SwitchCase {
  const char* setting;
  bool on;
};

// The text is read as a number, cut to a whole one, and only its low byte counts: 256 leaves 0
// (off), 257 leaves 1 (on), -1 has all eight bits set (on), and 0.5 becomes 0 (off). Text without
// a number counts as 0.
TEST(TraceSwitchTest, LowEightBitsOfTheSettingSwitchTheTrace) {
  const SwitchCase cases[] = {{"1", true},    {"0", false},  {"256", false}, {"257", true}, {"", false},
                              {"abc", false}, {" 3 ", true}, {"-1", true},   {"1.9", true}, {"0.5", false}};
  for (const SwitchCase& c : cases) {
    FixtureStore store;
    LoanScenario s;
    s.tnm.Dias_Periodo = 15;  // the due check runs and writes its line when on
    s.concept_settings[{"CUO", "Msp:DEBUGzarvo"}] = c.setting;
    const LoanRunResult r = run_loan(store, s);
    EXPECT_EQ(r.trace.size(), c.on ? 1u : 0u) << "Msp:DEBUGzarvo '" << c.setting << "'";
  }
}

struct DecisionCase {
  const char* name;
  std::int32_t amortizacion;
  double dias_periodo;
  const char* verifica_pag;
  RecordDate ult_dscto;  // 2021-03-15 + 30 is not due by 31 March
  std::size_t entries;   // installment, interest, percentage
};

// The check runs when the interval differs from Dias_Periodo or the setting is S. 15 March + 30 is
// 14 April, not due; 1 February + 30 is 3 March, due. Without the check the installment posts even
// at 15 March. Not due costs only the installment (2 entries), but with S it ends the run (0). The
// setting ignores case and trailing blanks, not leading ones.
TEST(DueCheckDecisionTest, IntervalAndSettingDecideTheDueCheckAndTheEarlyEnd) {
  const DecisionCase cases[] = {
      {"same interval, blank setting: no check", 30, 30, "", date(2021, 3, 15), 3},
      {"other interval: check, not due, run goes on", 30, 15, "", date(2021, 3, 15), 2},
      {"other interval: check, due", 30, 15, "", date(2021, 2, 1), 3},
      {"S: check, not due, early end", 30, 30, "S", date(2021, 3, 15), 0},
      {"s counts as S", 30, 30, "s", date(2021, 3, 15), 0},
      {"S with trailing blanks counts", 30, 30, "S  ", date(2021, 3, 15), 0},
      {"SI is not S", 30, 30, "SI", date(2021, 3, 15), 3},
      {"blank then S is not S", 30, 30, " S", date(2021, 3, 15), 3},
      {"S and due: every step runs", 30, 30, "S", date(2021, 2, 1), 3},
  };
  for (const DecisionCase& c : cases) {
    FixtureStore store;
    LoanScenario s;
    s.msp.Amortizacion = c.amortizacion;
    s.msp.F_Ult_Dscto = c.ult_dscto;
    // Mode, rate and percentage are set so that interest and charge both post; the entry count
    // then tells how far the run went.
    s.msp.Modalidad = "A";
    s.msp.Tasa = 12;
    s.msp.Porcentaje = 1;
    s.msp.Valor = 20000;
    s.tnm.Dias_Periodo = c.dias_periodo;
    s.balances["CUO"] = 10000;
    s.concept_settings[{"CUO", "Msp:VerificaPag"}] = c.verifica_pag;
    const LoanRunResult r = run_loan(store, s);
    std::string got;
    for (const auto& e : r.entries) got += std::string(e.Concepto.view()) + " ";
    EXPECT_EQ(r.entries.size(), c.entries) << c.name << ": got " << got;
  }
}

TEST(PostingOrderTest, InstallmentInterestAndChargeInThatOrder) {
  FixtureStore store;
  LoanScenario s;
  s.msp.Modalidad = "A";
  s.msp.Tasa = 12;
  s.msp.Porcentaje = 1.5;
  s.msp.Valor = 20000;
  // The charge needs Valor above this minimum; 20000 against 5000 passes.
  s.cmp.Valor_Minimo = 5000;
  s.balances["CUO"] = 10000;
  const LoanRunResult r = run_loan(store, s);
  ASSERT_EQ(r.entries.size(), 3u);
  EXPECT_EQ(r.entries[0].Concepto.view(), "CUO");
  EXPECT_EQ(r.entries[1].Concepto.view(), "INT");
  EXPECT_EQ(r.entries[2].Concepto.view(), "PCT");
  // Secuencia must rise with the posting order, not just the position in the result.
  EXPECT_LT(r.entries[0].Secuencia, r.entries[1].Secuencia);
  EXPECT_LT(r.entries[1].Secuencia, r.entries[2].Secuencia);
  EXPECT_EQ(r.entries[0].Empleado.view(), "E1");
  EXPECT_EQ(r.entries[2].N_Prestamo.view(), "P1");
}

struct GateCase {
  const char* name;
  const char* cpt_interes;
  const char* modalidad;
  const char* cpt_porcentaje;
  double porcentaje;
  bool interest, charge;
};

// The two gates are independent: closing one leaves the other's entry in place. A concept of
// blanks counts as none, and the mode is case-sensitive, unlike the S of Msp:VerificaPag.
TEST(GateTest, InterestAndChargeRunOnlyWithConceptAndMode) {
  const GateCase cases[] = {
      {"A and V charge interest", "INT", "A", "PCT", 1, true, true},
      {"V", "INT", "V", "PCT", 1, true, true},
      {"lower-case a charges none", "INT", "a", "PCT", 1, false, true},
      {"blank mode", "INT", "", "PCT", 1, false, true},
      {"blank interest concept", "   ", "A", "PCT", 1, false, true},
      {"blank percentage concept", "INT", "A", "", 1, true, false},
      {"zero percentage", "INT", "A", "PCT", 0, true, false},
      {"negative percentage", "INT", "A", "PCT", -1, true, false},
  };
  for (const GateCase& c : cases) {
    FixtureStore store;
    LoanScenario s;
    s.cmp.Cpt_Interes = c.cpt_interes;
    s.cmp.Cpt_Porcentaje = c.cpt_porcentaje;
    s.msp.Modalidad = c.modalidad;
    s.msp.Tasa = 12;
    s.msp.Porcentaje = c.porcentaje;
    s.msp.Valor = 20000;
    s.msp.Cuota = 100;
    // A positive balance under the installment concept is needed here, since the charge is not
    // posted without one.
    s.balances["CUO"] = 10000;
    const LoanRunResult r = run_loan(store, s);
    bool interest = false, charge = false;
    for (const auto& e : r.entries) {
      interest |= e.Concepto.view() == "INT";
      charge |= e.Concepto.view() == "PCT";
    }
    EXPECT_EQ(interest, c.interest) << c.name;
    EXPECT_EQ(charge, c.charge) << c.name;
  }
}

TEST(FreshStartTest, ASecondCallStartsFromScratch) {
  FixtureStore store;
  LoanScenario s;
  s.tnm.Dias_Periodo = 15;  // due check
  // 1 February + 30 is 3 March, so the check finds the installment due and it is posted.
  s.msp.F_Ult_Dscto = date(2021, 2, 1);
  s.balances["CUO"] = 60;  // caps the installment to 60
  s.concept_settings[{"CUO", "Msp:DEBUGzarvo"}] = "1";
  const LoanRunResult first = run_loan(store, s);
  ASSERT_EQ(first.entries.size(), 1u);
  EXPECT_EQ(first.entries[0].Valor, 60);
  // The second call on the same thread sees the same buffers: Cuota starts
  // again from MSP.Cuota, not from the 60 the first call capped it to, and
  // the trace writes exactly one more line.
  store.connection().pass_through("UPDATE SALDO SET SALDO = 1000");
  const LoanRunResult second = run_again(store, s);
  ASSERT_EQ(second.entries.size(), 1u);
  EXPECT_EQ(second.entries[0].Valor, 100);
  // The trace adds up over both calls, one line each, while the entries hold only the second
  // call's posting.
  EXPECT_EQ(second.trace.size(), 2u);
}

}  // namespace
}  // namespace zarvo::testing
