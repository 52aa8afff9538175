// The caps and gates of the run's amounts, from tables worked out by hand:
// the installment lowered to the balance and then by the pending ledger
// amounts, the pending rows, the normal method's lowering to balance +
// interest, what is posted, and the percentage charge's two gates.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "rules/caps.h"

namespace zarvo::deduction {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(InstallmentCapsTest, BalanceThenPendingLedgerAmounts) {
  struct Case {
    double cuota, saldo, pendiente;
    double after_balance;  // Cuota after the first cap
    bool no_room;          // the second cap applies
    double after_pending;  // Cuota after both
  };
  const Case cases[] = {
      {300, 150, 0, 150, false, 150},     // the balance is smaller
      {300, 300, 0, 300, false, 300},     // equal: not capped
      {300, 1000, 800, 300, true, 200},   // room 700 for 800 pending
      {300, 1000, 700, 300, false, 300},  // pending exactly the room
      {300, 1000, 1000, 300, true, 0},    // pending takes the whole balance
      {300, 1000, 1200, 300, true, -200},
      {300, 0, 0, 0, false, 0},  // no balance: nothing left to post
      {300, -50, 0, -50, false, -50},
      {300, -50, 10, -50, true, -60},
      {300, 1000, -30, 300, false, 300},  // rows paid beyond their amount
      {0, 1000, 0, 0, false, 0},
      {-10, 1000, 0, -10, false, -10},
      {300, 150.25, 0.25, 150.25, true, 150},  // nothing is rounded
  };
  for (const Case& c : cases) {
    const double after_balance = capped_by_balance(c.cuota, c.saldo);
    EXPECT_EQ(after_balance, c.after_balance) << "Cuota " << c.cuota << ", balance " << c.saldo;
    EXPECT_EQ(pending_exceeds_room(after_balance, c.saldo, c.pendiente), c.no_room)
        << "Cuota " << after_balance << ", balance " << c.saldo << ", pending " << c.pendiente;
    EXPECT_EQ(capped_by_pending(after_balance, c.saldo, c.pendiente), c.after_pending)
        << "Cuota " << after_balance << ", balance " << c.saldo << ", pending " << c.pendiente;
  }
}

TEST(InstallmentCapsTest, ANaNBalanceCapsNothing) {
  EXPECT_EQ(capped_by_balance(300, kNaN), 300);
  EXPECT_FALSE(pending_exceeds_room(300, kNaN, 100));
  EXPECT_EQ(capped_by_pending(300, kNaN, 100), 300);
}

TEST(PendingRowTest, AReferenceAndAPositiveAmount) {
  struct Case {
    const char* referencia;
    double valor;
    bool counts;
  };
  const Case cases[] = {
      {"R-1", 100, true}, {"R-1", 0.01, true},  {"  R", 100, true},
      {"", 100, false},   {"   ", 100, false},  // blank reference
      {"R-1", 0, false},  {"R-1", -100, false}, {"R-1", kNaN, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(counts_as_pending(c.referencia, c.valor), c.counts)
        << "Referencia '" << c.referencia << "', Valor " << c.valor;
  }
}

TEST(BalanceAndInterestCapTest, LowersTheInstallmentWhenSmaller) {
  struct Case {
    double cuota, saldo, interes, expected;
  };
  const Case cases[] = {
      {1000, 500, 5, 505},       // lowered
      {1000, 10000, 100, 1000},  // the balance is ample
      {505, 500, 5, 505},        // equal: unchanged
      {1000, 0, 0, 0},           // no balance, no interest
      {1000, -200, 0, -200},     // a negative balance
      {-5, 500, 5, -5},          // an installment already below 0
  };
  for (const Case& c : cases) {
    EXPECT_EQ(capped_by_balance_and_interest(c.cuota, c.saldo, c.interes), c.expected)
        << "Cuota " << c.cuota << ", balance " << c.saldo << ", interest " << c.interes;
  }
}

TEST(PostedAmountTest, OnlyAboveZero) {
  struct Case {
    double amount;
    bool posted;
    double as_interest;
  };
  const Case cases[] = {
      {100, true, 100}, {0.0214285714, true, 0.0214285714}, {0, false, 0}, {-0.0, false, 0}, {-5, false, 0},
      {kNaN, false, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_posted(c.amount), c.posted) << c.amount;
    EXPECT_EQ(zero_unless_positive(c.amount), c.as_interest) << c.amount;
  }
  // None is a plain 0, not a negative zero.
  EXPECT_FALSE(std::signbit(zero_unless_positive(-0.0)));
}

TEST(PercentageGateTest, AboveTheMinimumWithAPositiveBalance) {
  struct Case {
    double valor, valor_minimo;
    bool exceeds;
  };
  const Case minimum_cases[] = {
      {20000, 5000, true},    {5000, 5000, false},  // equal gets none
      {4999.99, 5000, false}, {0.01, 0, true},     {0, 0, false},
      {100, -1, true},        {kNaN, 0, false},    {100, kNaN, false},
  };
  for (const Case& c : minimum_cases) {
    EXPECT_EQ(exceeds_minimum(c.valor, c.valor_minimo), c.exceeds)
        << "Valor " << c.valor << ", Valor_Minimo " << c.valor_minimo;
  }
  struct BalanceCase {
    double saldo;
    bool positive;
  };
  for (const BalanceCase& c : {BalanceCase{8000, true}, BalanceCase{0.01, true}, BalanceCase{0, false},
                               BalanceCase{-0.01, false}, BalanceCase{kNaN, false}}) {
    EXPECT_EQ(has_positive_balance(c.saldo), c.positive) << "balance " << c.saldo;
  }
}

}  // namespace
}  // namespace zarvo::deduction
