#include "bench/floor.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "store/store.h"

namespace zarvo::bench {
namespace {

std::string literal(const std::string& value) {
  std::string text = "'";
  for (char c : value) {
    if (c == '\'') text += '\'';
    text += c;
  }
  return text + "'";
}

struct Loan {
  std::string n_prestamo;
  std::string empleado;
};

}  // namespace

std::size_t floor_statements(store::Connection& c, const std::string& n_prestamo,
                             const std::string& empleado) {
  c.concept_setting("CUO", "Msp:DEBUGzarvo");
  c.concept_setting("CUO", "Msp:VerificaPag");
  c.balance(n_prestamo, "CUO");
  auto result = c.pass_through("Select * from LIB  WHERE  LIB.EMPLEADO = " + literal(empleado) +
                               " AND  LIB.N_PRESTAMO = " + literal(n_prestamo) + " ORDER BY LIB.FECHA");
  std::size_t rows = 0;
  while (result->next()) {
    result->value(3);
    result->value(4);
    result->value(5);
    ++rows;
  }
  c.setting("MSP:TpCalcInt");
  c.balance(n_prestamo, "CUO");
  c.balance(n_prestamo, "CUO");
  return rows;
}

FloorResult run_floor(const std::string& db, std::size_t threads, bool snapshot) {
  const auto started = std::chrono::steady_clock::now();
  auto main = store::open(db);
  std::vector<Loan> loans;
  std::string after;
  for (;;) {
    auto page = main->rows_after(store::Table::MSP, after, 512);
    for (const auto& row : page)
      loans.push_back({std::get<std::string>(row[0]), std::get<std::string>(row[1])});
    if (page.size() < 512) break;
    after = loans.back().n_prestamo;
  }

  std::vector<std::unique_ptr<store::Connection>> connections;
  for (std::size_t i = 0; i < threads; ++i) {
    connections.push_back(store::open(db));
    if (snapshot) connections.back()->begin_snapshot();
  }
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> rows{0};
  auto work = [&](store::Connection& c) {
    std::size_t my_rows = 0;
    for (std::size_t i = next++; i < loans.size(); i = next++)
      my_rows += floor_statements(c, loans[i].n_prestamo, loans[i].empleado);
    rows += my_rows;
  };
  std::vector<std::thread> pool;
  for (auto& c : connections) pool.emplace_back(work, std::ref(*c));
  for (auto& t : pool) t.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return {loans.size(), rows.load(), seconds};
}

}  // namespace zarvo::bench
