// GLO:TAB_N: postings from many threads each arrive whole, numbered and in
// each thread's order; a non-finite amount never becomes an entry; a loan's
// entries are taken out alone.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "datalib/tab_n_queue.h"
#include "module/platform_interface.h"
#include "runtime/runtime.h"

namespace zarvo::datalib {
namespace {

// The queue is the process's: every test starts and ends with nothing in
// it of the loans the tests post for.
class TabNQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { take_every_loan(); }
  void TearDown() override { take_every_loan(); }

  static void take_every_loan() {
    for (const char* loan : {"P0", "P1", "P2", "P3", "P4", "P5", "P6", "P7", "P10"})
      tab_n_queue().take_loan(loan);
  }

  static void load_loan(std::string_view employee, std::string_view loan) {
    thread_files().msp.Empleado = employee;
    thread_files().msp.N_Prestamo = loan;
  }
};

// Each thread posts for its own loan; the amount says which thread and
// which posting it was, so a torn entry (concept of one posting, amount or
// loan of another) shows up.
TEST_F(TabNQueueTest, ConcurrentPostingsArriveWholeNumberedAndInOrder) {
  constexpr int kThreads = 8;
  constexpr int kPosts = 5000;
  constexpr double kStride = 1e6;

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      const std::string digit = std::to_string(t);
      load_loan("E" + digit, "P" + digit);
      // Several concept widths, the longest cut to 4.
      const std::string concepts[] = {"C" + digit, "CC" + digit + "XY"};
      for (int i = 0; i < kPosts; ++i) glo_tab_n().post(concepts[i % 2], t * kStride + i);
    });
  }
  for (std::thread& th : threads) th.join();

  std::set<std::uint64_t> sequences;  // every posting numbered, none twice
  for (int t = 0; t < kThreads; ++t) {
    const std::string digit = std::to_string(t);
    const std::vector<TabNEntry> entries = tab_n_queue().take_loan("P" + digit);
    ASSERT_EQ(entries.size(), static_cast<std::size_t>(kPosts)) << "thread " << t;
    std::uint64_t last_sequence = 0;
    for (int i = 0; i < kPosts; ++i) {
      const TabNEntry& e = entries[static_cast<std::size_t>(i)];
      const std::string concept_code = i % 2 == 0 ? "C" + digit : "CC" + digit + "X";
      EXPECT_EQ(e.Valor, t * kStride + i) << "thread " << t << " posting " << i << ": torn or out of order";
      EXPECT_EQ(e.Concepto.view(), concept_code) << "amount " << e.Valor;
      EXPECT_EQ(e.Empleado.view(), "E" + digit) << "amount " << e.Valor;
      EXPECT_GT(e.Secuencia, last_sequence) << "amount " << e.Valor;
      last_sequence = e.Secuencia;
      sequences.insert(e.Secuencia);
    }
    EXPECT_TRUE(tab_n_queue().take_loan("P" + digit).empty()) << "thread " << t;
  }
  EXPECT_EQ(sequences.size(), static_cast<std::size_t>(kThreads * kPosts));
}

TEST_F(TabNQueueTest, NonFiniteAmountIsReportedNotPosted) {
  load_loan("E1", "P1");
  runtime::take_run_failure();
  for (const double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity()}) {
    glo_tab_n().post("INT", bad);
    EXPECT_TRUE(tab_n_queue().take_loan("P1").empty()) << bad;
    const runtime::RunFailure failure = runtime::take_run_failures();
    EXPECT_NE(failure.text.find("INT"), std::string::npos) << bad << ": " << failure.text;
    EXPECT_EQ(failure.step, "posting") << bad;
    EXPECT_EQ(failure.reason, failure.text) << bad;
  }
  // The buffer was not left half set: the next posting is whole.
  glo_tab_n().post("CUO", 100);
  const std::vector<TabNEntry> entries = tab_n_queue().take_loan("P1");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Concepto.view(), "CUO");
  EXPECT_EQ(entries[0].Valor, 100);
  EXPECT_EQ(runtime::take_run_failure(), "");
}

TEST_F(TabNQueueTest, TakeLoanRemovesOnlyThatLoansEntriesInOrder) {
  struct Posting {
    const char* loan;
    const char* concept_code;
    double valor;
  };
  const Posting postings[] = {
      {"P1", "CUO", 1},  {"P2", "CUO", 2}, {"P1", "INT", 3},
      {"P10", "CUO", 4}, {"P1", "PCT", 5}, {"P2", "INT", 6},
  };
  for (const Posting& p : postings) {
    load_loan("E", p.loan);
    glo_tab_n().post(p.concept_code, p.valor);
  }

  const std::vector<TabNEntry> p1 = tab_n_queue().take_loan("P1");
  ASSERT_EQ(p1.size(), 3u);
  EXPECT_EQ(p1[0].Concepto.view(), "CUO");
  EXPECT_EQ(p1[1].Concepto.view(), "INT");
  EXPECT_EQ(p1[2].Concepto.view(), "PCT");
  EXPECT_EQ(p1[0].Valor + p1[1].Valor + p1[2].Valor, 1 + 3 + 5);
  EXPECT_TRUE(p1[0].Secuencia < p1[1].Secuencia && p1[1].Secuencia < p1[2].Secuencia);

  EXPECT_TRUE(tab_n_queue().take_loan("P1").empty());
  const std::vector<TabNEntry> p2 = tab_n_queue().take_loan("P2");
  ASSERT_EQ(p2.size(), 2u);
  EXPECT_EQ(p2[0].Valor, 2);
  EXPECT_EQ(p2[1].Valor, 6);
  const std::vector<TabNEntry> p10 = tab_n_queue().take_loan("P10");  // P10 is not P1
  ASSERT_EQ(p10.size(), 1u);
  EXPECT_EQ(p10[0].Valor, 4);
}

// A worker takes its own loan's entries without looking at what other
// threads posted, even for the same loan number; what other threads left
// (ended ones too) is still there for a take from any thread, and both
// keep the one posting order.
TEST_F(TabNQueueTest, AThreadTakesItsOwnPostingsAndLeavesOtherThreads) {
  const auto post_on_another_thread = [](const char* concept_code, double valor) {
    std::thread([=] {
      load_loan("E", "P1");
      glo_tab_n().post(concept_code, valor);
    }).join();
  };
  post_on_another_thread("CUO", 1);
  load_loan("E", "P1");
  glo_tab_n().post("INT", 2);
  post_on_another_thread("CUO", 3);
  glo_tab_n().post("PCT", 4);

  const std::vector<TabNEntry> mine = tab_n_queue().take_loan_posted_here("P1");
  ASSERT_EQ(mine.size(), 2u);
  EXPECT_EQ(mine[0].Valor, 2);
  EXPECT_EQ(mine[1].Valor, 4);
  EXPECT_TRUE(tab_n_queue().take_loan_posted_here("P1").empty());

  const std::vector<TabNEntry> others = tab_n_queue().take_loan("P1");
  ASSERT_EQ(others.size(), 2u);
  EXPECT_EQ(others[0].Valor, 1);
  EXPECT_EQ(others[1].Valor, 3);
  EXPECT_LT(others[0].Secuencia, mine[0].Secuencia);
  EXPECT_LT(mine[0].Secuencia, others[1].Secuencia);
  EXPECT_LT(others[1].Secuencia, mine[1].Secuencia);
  EXPECT_TRUE(tab_n_queue().take_loan("P1").empty());
}

}  // namespace
}  // namespace zarvo::datalib
