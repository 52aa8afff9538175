// The close rules: what the entries a run posted for a loan move forward.
// Each case gives the postings and the fields that must change, worked out
// by hand from the rules: the installment comes off the balance and dates
// the last deduction, the interest dates the last interest day.
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/close/close_rules.h"
#include "records/dates.h"

namespace zarvo::payroll {
namespace {

RecordDate date(int year, int month, int day) { return record_date(day_number_of(month, day, year)); }

TabNEntry entry(std::string_view concept_code, double amount) {
  TabNEntry e;
  e.Concepto.assign(concept_code);
  e.Valor = amount;
  return e;
}

// A loan of type CUO/INT/POR, last deducted 15 February, interest to 31 January.
LoanAtClose loan_with_balance(double balance) {
  LoanAtClose loan;
  loan.msp.N_Prestamo.assign("P-1");
  loan.msp.F_Ult_Dscto = date(2021, 2, 15);
  loan.msp.F_Ult_Int = date(2021, 1, 31);
  loan.cmp.Cpt_Cuota.assign("CUO");
  loan.cmp.Cpt_Interes.assign("INT");
  loan.cmp.Cpt_Porcentaje.assign("POR");
  loan.balance = balance;
  return loan;
}

CPR period(RecordDate from, RecordDate to) {
  CPR cpr;
  cpr.F_Ini = from;
  cpr.F_Fin = to;
  return cpr;
}

TNM payroll_type(double days) {
  TNM tnm;
  tnm.Dias_Periodo = days;
  return tnm;
}

std::string shown(const store::Value& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return "'" + *text + "'";
  if (const auto* real = std::get_if<double>(&value)) return std::to_string(*real);
  return "NULL";
}

std::string shown(const std::vector<FieldChange>& changes) {
  std::string text;
  for (const auto& c : changes)
    text += c.field + "[" + c.concept_code + "] " + shown(c.before) + " -> " + shown(c.after) + "; ";
  return text;
}

struct CloseCase {
  const char* name;
  double balance;
  std::vector<TabNEntry> entries;
  std::vector<FieldChange> expected;
};

TEST(CloseRulesTest, PostedChargesMoveTheirFields) {
  const CPR second_half_feb = period(date(2021, 2, 16), date(2021, 2, 28));
  const TNM fortnight = payroll_type(15);
  const CloseCase cases[] = {
      // Installment alone: off the balance, and the period's end is the last deduction.
      {"installment only",
       1000,
       {entry("CUO", 300)},
       {{"SALDO.SALDO", "CUO", 1000.0, 700.0}, {"MSP.F_ULT_DSCTO", "", "2021-02-15", "2021-02-28"}}},
      // Interest alone: the balance stays, interest is counted to the period's end.
      {"interest only", 1000, {entry("INT", 12)}, {{"MSP.F_ULT_INT", "", "2021-01-31", "2021-02-28"}}},
      {"installment and interest",
       1000,
       {entry("CUO", 300), entry("INT", 12)},
       {{"SALDO.SALDO", "CUO", 1000.0, 700.0},
        {"MSP.F_ULT_DSCTO", "", "2021-02-15", "2021-02-28"},
        {"MSP.F_ULT_INT", "", "2021-01-31", "2021-02-28"}}},
      // A percentage charge is no principal: nothing moves.
      {"percentage only", 1000, {entry("POR", 5)}, {}},
      {"all three",
       1000,
       {entry("CUO", 300), entry("INT", 12), entry("POR", 5)},
       {{"SALDO.SALDO", "CUO", 1000.0, 700.0},
        {"MSP.F_ULT_DSCTO", "", "2021-02-15", "2021-02-28"},
        {"MSP.F_ULT_INT", "", "2021-01-31", "2021-02-28"}}},
      {"nothing posted", 1000, {}, {}},
      // The last installment: the balance reaches exactly zero.
      {"balance reaches zero",
       300.25,
       {entry("CUO", 300.25)},
       {{"SALDO.SALDO", "CUO", 300.25, 0.0}, {"MSP.F_ULT_DSCTO", "", "2021-02-15", "2021-02-28"}}},
      // Less than half a cent left is no debt: it counts as paid.
      {"dust left counts as paid",
       300.254,
       {entry("CUO", 300.25)},
       {{"SALDO.SALDO", "CUO", 300.254, 0.0}, {"MSP.F_ULT_DSCTO", "", "2021-02-15", "2021-02-28"}}},
      // A cent left is owed.
      {"a cent left stays owed",
       300.26,
       {entry("CUO", 300.25)},
       {{"SALDO.SALDO", "CUO", 300.26, 300.26 - 300.25},
        {"MSP.F_ULT_DSCTO", "", "2021-02-15", "2021-02-28"}}},
  };
  for (const CloseCase& c : cases) {
    const LoanClose got = close_loan(loan_with_balance(c.balance), second_half_feb, fortnight, c.entries);
    EXPECT_EQ(got.problem, "") << c.name;
    EXPECT_EQ(shown(got.changes), shown(c.expected)) << c.name;
  }
}

// 250,000 in 36 installments of 250000/36: taken off one by one, the
// balance would end at 1.6e-10, and a 37th period would deduct that.
TEST(CloseRulesTest, AnInstallmentDerivedByDivisionEndsTheLoanAtZero) {
  const CPR second_half_feb = period(date(2021, 2, 16), date(2021, 2, 28));
  const TNM fortnight = payroll_type(15);
  const double installment = 250000.0 / 36;
  double balance = 250000;
  for (int i = 1; i <= 36; ++i) {
    const LoanClose got = close_loan(loan_with_balance(balance), second_half_feb, fortnight,
                                     {entry("CUO", std::min(installment, balance))});
    ASSERT_EQ(got.problem, "") << "installment " << i;
    ASSERT_FALSE(got.changes.empty()) << "installment " << i;
    balance = std::get<double>(got.changes.front().after);
    if (i < 36) {
      EXPECT_GT(balance, installment / 2) << "installment " << i;
    }
  }
  EXPECT_EQ(balance, 0.0);
}

TEST(CloseRulesTest, InterestIsCountedToTheCutOffOfTheCappedDayCount) {
  struct Case {
    CPR cpr;
    double dias_periodo;
    const char* last_interest_day;
  };
  const Case cases[] = {
      // The period's last day when the payroll type counts all of its days.
      {period(date(2021, 3, 1), date(2021, 3, 31)), 31, "2021-03-31"},
      // 1 to 31 March counted as 30 days: up to 30 March.
      {period(date(2021, 3, 1), date(2021, 3, 31)), 30, "2021-03-30"},
      {period(date(2021, 3, 1), date(2021, 3, 31)), 30.9, "2021-03-30"},
      {period(date(2021, 3, 16), date(2021, 3, 31)), 15, "2021-03-30"},
      {period(date(2021, 2, 1), date(2021, 2, 28)), 30, "2021-02-28"},
  };
  for (const Case& c : cases) {
    const LoanClose got =
        close_loan(loan_with_balance(1000), c.cpr, payroll_type(c.dias_periodo), {entry("INT", 10)});
    ASSERT_EQ(got.problem, "");
    ASSERT_EQ(got.changes.size(), 1u);
    EXPECT_EQ(shown(got.changes[0].after), std::string("'") + c.last_interest_day + "'")
        << "Dias_Periodo " << c.dias_periodo;
  }
}

TEST(CloseRulesTest, AnEmptyDateIsRecordedAsNoDateBefore) {
  LoanAtClose loan = loan_with_balance(500);
  loan.msp.F_Ult_Dscto = RecordDate{};
  const LoanClose got =
      close_loan(loan, period(date(2021, 3, 1), date(2021, 3, 15)), payroll_type(15), {entry("CUO", 100)});
  ASSERT_EQ(got.changes.size(), 2u);
  EXPECT_EQ(shown(got.changes[1].before), "NULL");
  EXPECT_EQ(shown(got.changes[1].after), "'2021-03-15'");
}

TEST(CloseRulesTest, EntriesThatCannotBeClosedChangeNothing) {
  struct Case {
    const char* name;
    double balance;
    std::vector<TabNEntry> entries;
    const char* problem_part;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      // The run caps the installment at the balance: a larger one means the
      // balance changed since the run, and a close must not go below zero.
      {"installment above the balance", 200, {entry("CUO", 300)}, "exceeds the balance 200"},
      {"unknown concept", 1000, {entry("XYZ", 10)}, "none of the loan type's concepts"},
      // The run posts installment, interest, percentage in that order.
      {"out of order", 1000, {entry("INT", 10), entry("CUO", 300)}, "none of the loan type's concepts"},
      {"twice", 1000, {entry("CUO", 300), entry("CUO", 300)}, "none of the loan type's concepts"},
      {"not a number", 1000, {entry("CUO", nan)}, "not a positive amount"},
      {"zero", 1000, {entry("INT", 0)}, "not a positive amount"},
      {"balance not a number", nan, {entry("CUO", 10)}, "not a finite number"},
      // Beyond the limits of a stored real a run neither posts nor uses a balance.
      {"amount beyond a stored real", 1e20, {entry("CUO", 1e19)}, "not a positive amount"},
      {"balance beyond a stored real", 1e20, {entry("CUO", 10)}, "not a finite number below 1e15"},
  };
  for (const Case& c : cases) {
    const LoanClose got =
        close_loan(loan_with_balance(c.balance), period(date(2021, 3, 1), date(2021, 3, 15)),
                   payroll_type(15), c.entries);
    EXPECT_NE(got.problem.find(c.problem_part), std::string::npos) << c.name << ": " << got.problem;
    EXPECT_TRUE(got.changes.empty()) << c.name;
  }
}

TEST(CloseRulesTest, ConceptsThatShareACodeAreTakenInPostingOrder) {
  LoanAtClose loan = loan_with_balance(1000);
  loan.cmp.Cpt_Interes.assign("CUO");
  const CPR cpr = period(date(2021, 3, 1), date(2021, 3, 15));
  // Both posted: the first is the installment, the second the interest.
  const LoanClose both = close_loan(loan, cpr, payroll_type(15), {entry("CUO", 300), entry("CUO", 12)});
  EXPECT_EQ(both.problem, "");
  EXPECT_EQ(shown(both.changes),
            shown(std::vector<FieldChange>{{"SALDO.SALDO", "CUO", 1000.0, 700.0},
                                           {"MSP.F_ULT_DSCTO", "", "2021-02-15", "2021-03-15"},
                                           {"MSP.F_ULT_INT", "", "2021-01-31", "2021-03-15"}}));
  // One of them: it cannot be told which, so nothing is changed.
  const LoanClose one = close_loan(loan, cpr, payroll_type(15), {entry("CUO", 300)});
  EXPECT_NE(one.problem.find("cannot be told"), std::string::npos) << one.problem;
  EXPECT_TRUE(one.changes.empty());
}

}  // namespace
}  // namespace zarvo::payroll
