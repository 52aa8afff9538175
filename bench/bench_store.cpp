/*
 * Creates the schema, inserts the rows that the loans share, then generates each loan with its
 * balance and ledger rows. Values derive from the loan and row numbers and the arguments alone, so
 * equal arguments give equal data.
 */
#include "bench/bench_store.h"

#include <cstdio>
#include <string>

namespace zarvo::bench {

using store::Row;
using store::Table;

void build_bench_store(store::Connection& c, std::size_t loans, std::size_t ledger_rows, bool rewriting) {
  c.create_schema();
  c.begin();
  c.insert(Table::TNM, Row{kPayrollType, 30.0, 1000.0, 30.0});
  c.insert(Table::CPR, Row{kPeriod, std::string("2021-03-01"), std::string("2021-03-31")});
  c.insert(Table::CMP, Row{"BNCH", "CUO", "INT", 0.0, "PCT", 1000.0});
  c.insert(Table::VSV, Row{"MSP:TpCalcInt", "N", "", ""});
  char loan[32], employee[32], fecha[16];
  for (std::size_t i = 1; i <= loans; ++i) {
    std::snprintf(loan, sizeof loan, "B%08zu", i);
    // Two loans share an employee: loans 1 and 2 belong to E0000001, loan 3 to E0000002.
    std::snprintf(employee, sizeof employee, "E%07zu", (i + 1) / 2);
    const double valor = 1000.0 * static_cast<double>(5 + i % 40);
    c.insert(Table::MSP,
             Row{loan, employee, "BNCH", std::string("2020-06-01"), valor, std::int64_t{360},
                 std::int64_t{30}, "A", 12.0, std::int64_t{30}, std::int64_t{0}, std::string("2021-02-01"),
                 std::string("2021-02-01"), rewriting ? 0.0 : valor / 12, 1.5, i % 2 ? "J" : ""});
    c.insert(Table::SALDO, Row{loan, "CUO", valor * 0.8});
    for (std::size_t k = 0; k < ledger_rows; ++k) {
      // Days wrap after 28, so k = 28 is dated 2021-01-01 again.
      std::snprintf(fecha, sizeof fecha, "2021-01-%02zu", 1 + k % 28);
      c.insert(Table::LIB, Row{employee, loan, std::string(fecha), "NOM-2021-01",
                               static_cast<double>(10 * (1 + k)), 5.0});
    }
    // Bounds each transaction to 5000 loans; the commit after the loop takes the rest, none when
    // `loans` is 10000.
    if (i % 5000 == 0) {
      c.commit();
      c.begin();
    }
  }
  c.commit();
}

}  // namespace zarvo::bench
