/*
 * Fills a store with made-up loans and later tells such a store from a real one. build_demo_store
 * creates the schema, inserts payroll types, periods, loan types and loans in one transaction, and
 * then records the loan count under a marker setting. is_demo_store reads that marker back and
 * holds it against the tables. The two share the loan code format and fixed row counts, so a
 * change to what is built must be made in the check too.
 */
#include "run_command/demo_store.h"

#include <charconv>
#include <cstdio>
#include <optional>
#include <string>

namespace zarvo::payroll {
namespace {

using store::Row;
using store::Table;
using store::Value;

constexpr const char* kInterestMethod = "MSP:TpCalcInt";
// is_demo_store compares this text exactly: with other wording here, stores made earlier would no
// longer count as demo stores.
constexpr const char* kMarkerDescription = "Made by zarvo demo: loans in this store";

std::string text_at(const Row& row, std::size_t column) {
  const auto* s = std::get_if<std::string>(&row.at(column));
  return s ? *s : std::string();
}

// Pads to at least five digits and cuts nothing: P with 1 gives P00001, with 123456 it gives
// P123456.
std::string code(const char* prefix, std::size_t n) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%05zu", prefix, n);
  return text;
}

std::string date(int y, int m, int d) {
  char text[40];  // room for any three ints, so nothing can be cut
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
  return text;
}

// Deterministic choices, so every demo store is the same.
struct Dice {
  std::uint64_t state = 20210216;
  std::size_t roll(std::size_t sides) {
    // Unsigned overflow wraps, which the sequence relies on. The result is taken from the upper
    // bits because the low bits of such a generator repeat quickly. Each roll moves the state, so
    // adding, dropping or reordering one changes the values drawn after it.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>((state >> 33) % sides);
  }
};

void add_loan_types(store::Admin& c) {
  // CODIGO, CPT_CUOTA, CPT_INTERES, REBAJA_SALDO, CPT_PORCENTAJE, VALOR_MINIMO
  c.insert(Table::CMP, Row{"PERS", "CUO", "INT", 0.0, "PCT", 5000.0});
  c.insert(Table::CMP, Row{"VIVI", "CUOV", "INTV", 100.0, "", 0.0});
  c.insert(Table::CMP, Row{"ANTI", "ANT", "", 0.0, "", 0.0});
  c.insert(Table::CMP, Row{"AUTO", "CUOA", "INTA", 0.0, "SEGA", 10000.0});
  // Installment concepts' settings: the trace is on for ANT; CUOA is
  // always checked for its due date.
  c.insert(Table::CPTVAR, Row{"ANT", "Msp:DEBUGzarvo", "1"});
  c.insert(Table::CPTVAR, Row{"CUOA", "Msp:VerificaPag", "S"});
}

}  // namespace

void set_interest_method(store::Admin& store, std::string_view method) {
  if (method != "N" && method != "D") throw store::StoreError("interest method must be N or D");
  store.register_setting(kInterestMethod, method, "Tipo de Calculo De Interses N-Normal , D-Dias",
                         "Afanumerica");
  // register_setting keeps an existing value.
  if (!store.change_setting(kInterestMethod, method))
    throw store::StoreError(store.display_name() + ": the setting " + kInterestMethod + " could not be set");
}

bool is_demo_store(store::Connection& c) {
  if (!c.has_schema()) return false;
  std::optional<store::Row> marker;
  c.scan(Table::VSV, [&](const Row& row) {
    if (text_at(row, 0) == kDemoMarker) marker = row;
  });
  if (!marker || text_at(*marker, 2) != kMarkerDescription) return false;
  const std::string count_text = text_at(*marker, 1);
  std::size_t loans = 0;
  const auto [end, error] = std::from_chars(count_text.data(), count_text.data() + count_text.size(), loans);
  // The whole text must be a positive number: 12x stops short of the end and is refused, as is 0.
  if (error != std::errc() || end != count_text.data() + count_text.size() || loans == 0) return false;
  // A loan added or removed since the build makes the count differ, so the store no longer passes
  // as a demo. The fixed counts repeat what build_demo_store and add_loan_types insert.
  return c.count(Table::MSP) == loans && c.find(Table::MSP, code("P", 1)) &&
         c.find(Table::MSP, code("P", loans)) && c.count(Table::TNM) == 2 && c.count(Table::CPR) == 3 &&
         c.count(Table::CMP) == 4 && c.find(Table::TNM, kDemoPayrollType) && c.find(Table::CPR, kDemoPeriod);
}

void build_demo_store(store::Admin& c, std::size_t loans, std::string_view interest_method) {
  c.create_schema();
  c.begin();
  c.insert(Table::TNM, Row{kDemoPayrollType, 15.0, 1000.0, 30.0});
  c.insert(Table::TNM, Row{"MENS", 30.0, 1000.0, 30.0});
  c.insert(Table::CPR, Row{kDemoPeriod, date(2021, 2, 16), date(2021, 2, 28)});
  c.insert(Table::CPR, Row{"2021-03-1", date(2021, 3, 1), date(2021, 3, 15)});
  c.insert(Table::CPR, Row{"2021-03", date(2021, 3, 1), date(2021, 3, 31)});
  add_loan_types(c);

  static const char* const kTypes[] = {"PERS", "VIVI", "ANTI", "AUTO"};
  static const char* const kModes[] = {"A", "V", "A", ""};
  Dice dice;
  for (std::size_t i = 1; i <= loans; ++i) {
    const std::string loan = code("P", i);
    // Loans come in pairs per employee: 1 and 2 go to E00001, 3 and 4 to E00002.
    const std::string employee = code("E", (i + 1) / 2);
    const std::string type = kTypes[dice.roll(4)];
    const double valor = 1000.0 * static_cast<double>(2 + dice.roll(48));
    const bool monthly = dice.roll(3) != 0;  // most loans are paid monthly
    const std::int64_t amortizacion = monthly ? 30 : 15;
    const std::int64_t plazo = amortizacion * static_cast<std::int64_t>(6 + dice.roll(30));
    const int start_month = 1 + static_cast<int>(dice.roll(12));
    // The day stops at 28, so the date exists in any month.
    const std::string inicio = date(2020, start_month, 1 + static_cast<int>(dice.roll(28)));
    const Value ult_dscto =
        dice.roll(4) == 0 ? Value{} : Value{date(2021, 1, 14 + static_cast<int>(dice.roll(18)))};
    const Value ult_int =
        dice.roll(3) == 0 ? Value{} : Value{date(2021, 1, 20 + static_cast<int>(dice.roll(12)))};
    // plazo is a multiple of amortizacion, so the division gives back the whole number of
    // installments: 12000 over 360 days at 30 is 12 installments of 1000. A roll of 0 leaves cuota
    // at 0.
    const double cuota = dice.roll(5) == 0 ? 0.0 : valor / static_cast<double>(plazo / amortizacion);
    const double tasa = static_cast<double>(12 + 6 * dice.roll(3));
    const std::int64_t per_i = dice.roll(2) == 0 ? 0 : 30;
    const double porcentaje = dice.roll(3) == 0 ? 1.5 : 0.0;
    const char* base = dice.roll(2) == 0 ? "J" : "";
    c.insert(Table::MSP, Row{loan, employee, type, inicio, valor, plazo, amortizacion, kModes[dice.roll(4)],
                             tasa, per_i, std::int64_t{0}, ult_dscto, ult_int, cuota, porcentaje, base});

    // These must stay equal to the CPT_CUOTA values add_loan_types gives the same types.
    const auto& installment = type == "PERS"   ? "CUO"
                              : type == "VIVI" ? "CUOV"
                              : type == "ANTI" ? "ANT"
                                               : "CUOA";
    const double saldo = dice.roll(10) == 0 ? 0.0 : valor * static_cast<double>(1 + dice.roll(9)) / 10.0;
    c.insert(Table::SALDO, Row{loan, installment, saldo});

    const std::size_t pending = dice.roll(4);
    for (std::size_t k = 0; k < pending; ++k) {
      const double amount = static_cast<double>(50 * (1 + dice.roll(10)));
      const char* reference = dice.roll(5) == 0 ? "" : "NOM-2021-01";
      c.insert(Table::LIB, Row{employee, loan, date(2021, 1, 1 + static_cast<int>(3 * k)), reference, amount,
                               static_cast<double>(25 * dice.roll(3))});
    }
  }
  // The marker is registered only after the commit, so a build that stops earlier leaves a store
  // is_demo_store does not accept.
  c.commit();
  c.register_setting(kDemoMarker, std::to_string(loans), kMarkerDescription, "Afanumerica");
  set_interest_method(c, interest_method);
}

}  // namespace zarvo::payroll
