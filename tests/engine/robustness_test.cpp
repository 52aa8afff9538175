// Whatever the store holds, a run never crashes, never posts an amount that
// is not a finite positive number, and never runs a loan on a value that
// does not fit its field: such a loan is reported and left out, the others
// run. The store is generated from a fixed seed out of tables of hostile
// values; each value says itself whether it fits, so what the run must
// reject is known here without asking the product.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/text/message_text.h"
#include "records/number_rules.h"
#include "tests/support/loan_scenario.h"
#include "tests/support/process.h"

namespace zarvo::testing {
namespace {

using store::Row;
using store::Table;
using store::Value;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::int64_t kLongMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kLongMin = std::numeric_limits<std::int32_t>::min();

// A value as it goes into the store, and whether it fits the field. SQLite's
// column affinity is part of what gets stored: the text '12' in a REAL
// column is the number 12, the integer 42 in a TEXT column the text '42'.
struct Candidate {
  Value value;
  bool fits;
};

// The values of one column kind, split by whether they fit.
struct Kind {
  std::vector<Candidate> all;
  std::vector<Candidate> fitting;
  std::vector<Candidate> misfits;
  explicit Kind(std::vector<Candidate> values) : all(std::move(values)) {
    for (const auto& c : all) (c.fits ? fitting : misfits).push_back(c);
  }
};

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// A stored value read as a text column gives it: NULL is the empty text.
std::string text_of(const Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* n = std::get_if<std::int64_t>(&v)) return std::to_string(*n);
  return {};
}

// A stored value for messages and comparisons, its kind included.
std::string shown(const Value& v) {
  if (std::holds_alternative<std::monostate>(v)) return "NULL";
  if (const auto* n = std::get_if<std::int64_t>(&v)) return std::to_string(*n);
  if (const auto* d = std::get_if<double>(&v)) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17gr", *d);
    return text;
  }
  return ::testing::PrintToString(std::get<std::string>(v));
}

std::string shown(const Row& row) {
  std::string out;
  for (const Value& v : row) out += shown(v) + "|";
  return out;
}

// Text fields hold bytes: `capacity` of them, and never a zero byte.
Kind texts(std::size_t capacity, const std::vector<Value>& values) {
  std::vector<Candidate> out;
  for (const Value& v : values) {
    const std::string t = text_of(v);
    out.push_back({v, t.size() <= capacity && t.find('\0') == std::string::npos});
  }
  return Kind(std::move(out));
}

const std::vector<Value>& hostile_texts() {
  static const std::vector<Value> values{std::monostate{},
                                         "",
                                         " ",
                                         "     ",
                                         "A",
                                         "V",
                                         "J",
                                         "v",
                                         "E1   ",
                                         std::string("E").append(39, '4'),  // 40 bytes
                                         std::string("E").append(40, '1'),  // 41 bytes
                                         "'",
                                         "O'Brien",
                                         "''''",
                                         "'; DROP TABLE LIB; --",
                                         "C:\\dir\\",
                                         "\\'",
                                         "N\xc3\xba\xc3\xb1"
                                         "ez",
                                         repeat("\xc3\xb1", 20),  // 40 bytes in 20 characters
                                         repeat("\xc3\xb1", 21),  // 42 bytes
                                         "\xff\xfe",
                                         "tab\there",
                                         "line\nbreak",
                                         "\r",
                                         "\x01\x1f\x7f",
                                         std::string("nul\0byte", 8),
                                         std::string(1, '\0'),
                                         "a,b",
                                         "\"q\"",
                                         std::int64_t{12345},
                                         std::int64_t{-7},
                                         std::int64_t{9}};
  return values;
}

// A loan is deducted from an employee: a blank one (NULL, empty, all
// blanks) does not fit either.
const Kind& employee_kind() {
  static const Kind kind = [] {
    std::vector<Candidate> out;
    for (Candidate c : texts(40, hostile_texts()).all) {
      const std::string t = text_of(c.value);
      c.fits = c.fits && t.find_first_not_of(' ') != std::string::npos;
      out.push_back(std::move(c));
    }
    return Kind(std::move(out));
  }();
  return kind;
}
const Kind& one_byte_kind() {  // MODALIDAD, BASE_DIAS
  static const Kind kind = texts(1, hostile_texts());
  return kind;
}
const Kind& concept_kind() {
  static const Kind kind = texts(4, {std::monostate{},
                                     "",
                                     " ",
                                     "    ",
                                     "     ",
                                     "C",
                                     "CU",
                                     "CUO",
                                     "CUOT",
                                     "CUOTA",
                                     "C  ",
                                     " C",
                                     "'",
                                     "a,b",
                                     "\"",
                                     "\xc3\xb1",
                                     repeat("\xc3\xb1", 2),
                                     repeat("\xc3\xb1", 3),
                                     "\t",
                                     "\\",
                                     std::int64_t{42},
                                     std::int64_t{12345},
                                     std::string(1, '\0'),
                                     std::string("C\0X", 3)});
  return kind;
}
const Kind& reference_kind() {
  static const Kind kind =
      texts(60, {std::monostate{}, "", "   ", "REF", std::string(60, 'R'), std::string(61, 'R'),
                 repeat("\xc3\xb1", 30), repeat("\xc3\xb1", 31), "'; DROP TABLE LIB; --", "'", "\\", "tab\t",
                 std::int64_t{7}, std::string("R\0x", 3), std::string("\0R", 2),
                 std::string(1, '\0') + std::string(70, 'R')});
  return kind;
}

const Kind& date_kind() {
  static const Kind kind({{std::monostate{}, true},
                          {"", true},
                          {"2021-03-01", true},
                          {"2021-01-01", true},
                          {"2021-02-28", true},
                          {"2021-02-29", false},
                          {"2024-02-29", true},
                          {"1800-12-31", false},
                          {"1801-01-01", true},
                          {"9999-12-31", true},
                          {"10000-01-01", false},
                          {"garbage", false},
                          {std::int64_t{20210301}, false},
                          {"2021-13-01", false},
                          {"2021-3-1", false},
                          {" 2021-03-01", false},
                          {"2021-03-01 ", false},
                          {"0000-00-00", false}});
  return kind;
}

const Kind& real_kind() {
  static const Kind kind({{0.0, true},
                          {-0.0, true},
                          {5e-324, true},
                          {1e-300, true},
                          {1e14, true},
                          {9.99e14, true},
                          {-9.99e14, true},
                          {999999999999999.875, true},  // the last real below 1e15
                          {1e15, false},
                          {-1e15, false},
                          {kInf, false},
                          {-kInf, false},
                          {"9e999", false},  // SQLite reads it as an infinity
                          {"abc", false},
                          {"", false},
                          {"12", true},
                          {" 12 ", true},
                          {std::monostate{}, true},
                          {std::int64_t{5}, true},
                          {std::int64_t{1'000'000'000'000'000}, false}});
  return kind;
}

const Kind& long_kind() {
  static const Kind kind({{std::int64_t{0}, true},
                          {std::int64_t{-1}, true},
                          {kLongMax, true},
                          {kLongMin, true},
                          {kLongMax + 1, false},
                          {kLongMin - 1, false},
                          {1.5, false},
                          {3.0, true},  // a whole real is taken as the integer
                          {1e10, false},
                          {kInf, false},
                          {"abc", false},
                          {"7", true},
                          {"1.5", false},
                          {"", false},
                          {std::monostate{}, true}});
  return kind;
}

std::vector<Candidate> good(std::vector<Value> values) {
  std::vector<Candidate> out;
  for (auto& v : values) out.push_back({std::move(v), true});
  return out;
}

// Deterministic on every standard library: only the engine's own output is
// used, never a distribution.
class Draw {
 public:
  std::size_t below(std::size_t n) { return engine_() % n; }

  // A realistic value or any value that fits, half and half, so that
  // loans run to the end and through the extremes; with `hostile`, one
  // draw in that many takes any value at all.
  Candidate value(const std::vector<Candidate>& typical, const Kind& kind, std::size_t hostile = 0) {
    if (hostile != 0 && below(hostile) == 0) return kind.all[below(kind.all.size())];
    if (below(2) == 0) return typical[below(typical.size())];
    return kind.fitting[below(kind.fitting.size())];
  }

 private:
  std::mt19937 engine_{20210302u};
};

struct LoanType {
  std::string code;
  bool fits = true;
  std::set<std::string> concepts;  // the codes it may post under, as stored
  std::string cuota_concept;       // CPT_CUOTA as stored
};

struct Loan {
  std::string key;                   // N_PRESTAMO as stored
  std::string empleado;              // EMPLEADO as the loan loads it
  std::vector<std::string> misfits;  // what keeps it from running
  int type = -1;                     // index into the types; -1: TIPO names none
  bool bad_balance = false;          // the balance it reads does not fit a stored real
  bool expect_not_run() const { return !misfits.empty(); }
};

struct Period {
  const char* code;
  Value f_ini, f_fin;
  bool fits;
};
struct PayrollType {
  const char* code;
  Value dias_periodo, factor, divisor;
  bool fits;
};

// A period over every year, and days, factors and divisors that are zero,
// fractional, huge or tiny. A period needs both its days, the last not
// before the first; a payroll type its days of the period, not negative.
const std::vector<Period>& periods() {
  static const std::vector<Period> all{
      {"C1", "2021-03-01", "2021-03-15", true},  {"C2", "2024-02-16", "2024-02-29", true},
      {"C3", "2021-03-31", "2021-03-01", false}, {"C4", "1801-01-01", "9999-12-31", true},
      {"C5", "2021-02-16", "2021-02-29", false}, {"C6", std::monostate{}, "2021-03-15", false},
  };
  return all;
}
const std::vector<PayrollType>& payroll_types() {
  static const std::vector<PayrollType> all{
      {"N1", 15.0, 1000.0, 30.0, true},
      {"N2", 0.0, 1.0, 0.0, true},
      {"N3", 1.0, 9.99e14, 5e-324, true},
      {"N4", 15.5, 1e14, 1e-300, true},
      {"N5", 30.0, 1.0, "abc", false},
      {"N6", -5.0, 1.0, 30.0, false},
      {"N7", std::monostate{}, std::monostate{}, std::monostate{}, false},
  };
  return all;
}

// The system setting of the interest method, one per run: missing, normal
// in its spellings, and other texts (the days method).
struct InterestSetting {
  const char* name;
  std::optional<Value> value;
};
const std::vector<InterestSetting>& interest_settings() {
  static const std::vector<InterestSetting> all{
      {"MSP:TpCalcInt", std::nullopt},
      {"MSP:TpCalcInt", "N"},
      {"MSP:TpCalcInt", "n "},
      {"MSP:TpCalcInt", "D"},
      {"MSP:TpCalcInt", ""},
      {"MSP:TpCalcInt", " N"},
      {"MSP:TpCalcInt", std::int64_t{1}},
      {"MSP:TpCalcInt   ", "N"},
  };
  return all;
}

struct Generated {
  std::vector<LoanType> types;
  std::vector<Loan> loans;
  std::map<std::string, std::size_t> loan_by_key;
  std::size_t lib_rows = 0;
  std::map<std::string, Row> msp_rows;  // as stored before the run, by key
};

std::string trimmed(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// Enough for every hostile slot below to come round twice and for every
// ledger value that does not fit to come once; sanitized builds run slower.
std::size_t loan_count() { return std::getenv("ZARVO_SANITIZED") != nullptr ? 180 : 300; }

// N_PRESTAMO is the key, so every loan has its own prefix; what follows it
// is the hostile part. Loan 0 is numbered "" and loan 1 all blanks.
std::vector<Candidate> loan_keys(std::size_t i) {
  char base[8];
  std::snprintf(base, sizeof base, "L%04zu", i);
  const std::string b = base;
  if (i == 0) return {{"", true}};
  if (i == 1) return {{"   ", true}};
  return {
      {b, true},
      {b + "'", true},
      {b + "'; DROP TABLE LIB; --", true},
      {b + "\\", true},
      {b + "\xc3\xb1", true},
      {b + "\t", true},
      {b + "\n", true},
      {b + ",x", true},
      {b + "\"", true},
      {b + "   ", true},
      {b + std::string(40 - b.size(), 'x'), true},
      {std::int64_t{90000 + static_cast<std::int64_t>(i)}, true},
      {b + std::string(41 - b.size(), 'x'), false},
      {b + repeat("\xc3\xb1", 18), false},  // 41 bytes
      {b + std::string("\0x", 2), false},
  };
}

// One loan in four is hostile: it carries a value that does not fit, in
// each of these in turn, and each such value of the column in turn. All
// other values are drawn from those that fit, so that they run the module
// through its extremes.
enum Slot : std::size_t {
  kKeySlot,
  kEmpleadoSlot,
  kTipoSlot,
  kFirstValueSlot,
  kLedgerSlot = kFirstValueSlot + 13,  // the 13 MSP columns after TIPO
  kSlots
};

// The generated store: the same for the same number of loans, whatever runs
// it is used for.
Generated populate(store::Connection& c, std::size_t loan_total) {
  Draw draw;
  Generated g;
  c.begin();

  for (const Period& p : periods()) c.insert(Table::CPR, Row{p.code, p.f_ini, p.f_fin});
  for (const PayrollType& t : payroll_types())
    c.insert(Table::TNM, Row{t.code, t.dias_periodo, t.factor, t.divisor});

  // Loan types T00..T11 and 7. T09, T10 and T11 each hold one value that
  // does not fit; the others values that do, concept codes of every length
  // and reals of every kind among them.
  const auto cuota = good({"CUO", "PRE"});
  const auto interes = good({"INT", ""});
  const auto porcentaje = good({"PCT", std::monostate{}});
  const auto rebaja = good({0.0, 100.0});
  const auto minimo = good({0.0, 1000.0});
  constexpr std::size_t kTypes = 13, kFirstBadType = 9;
  std::map<std::string, std::size_t> cuota_concepts;  // trimmed concept -> a type using it
  for (std::size_t t = 0; t < kTypes; ++t) {
    LoanType type;
    char code[8];
    std::snprintf(code, sizeof code, "T%02zu", t);
    // Type 7 is stored from an integer: TIPO 7 finds it as the text '7'.
    const Value code_value = t == kTypes - 1 ? Value{std::int64_t{7}} : Value{std::string(code)};
    type.code = text_of(code_value);
    const std::size_t bad_column = t >= kFirstBadType && t < kTypes - 1 ? t - kFirstBadType : 99;
    auto pick = [&](std::size_t column, const std::vector<Candidate>& typical, const Kind& kind) {
      return column == bad_column ? kind.misfits[t % kind.misfits.size()] : draw.value(typical, kind);
    };
    const Candidate picked[] = {pick(0, cuota, concept_kind()), pick(1, interes, concept_kind()),
                                pick(2, rebaja, real_kind()), pick(3, porcentaje, concept_kind()),
                                pick(4, minimo, real_kind())};
    Row row{code_value};
    for (const Candidate& p : picked) {
      row.push_back(p.value);
      type.fits = type.fits && p.fits;
    }
    type.concepts = {text_of(row[1]), text_of(row[2]), text_of(row[4])};
    type.cuota_concept = text_of(row[1]);
    c.insert(Table::CMP, row);
    std::string trimmed = type.cuota_concept;
    trimmed.erase(trimmed.find_last_not_of(' ') + 1);
    cuota_concepts.emplace(trimmed, t);
    g.types.push_back(std::move(type));
  }

  // Settings of the installment concepts: trace switches that are on ("1",
  // 257 and "-1" all have low bits set), off or not numbers; the due check
  // asked for in any spelling.
  const std::vector<std::optional<Value>> debug{std::nullopt, "1", std::int64_t{257}, "abc", "-1", "0"};
  const std::vector<std::optional<Value>> verifica{std::nullopt, "S", "s ", "SI", "", "N"};
  for (const auto& entry : cuota_concepts) {
    if (const auto& v = debug[draw.below(debug.size())])
      c.insert(Table::CPTVAR, Row{entry.first, "Msp:DEBUGzarvo", *v});
    if (const auto& v = verifica[draw.below(verifica.size())])
      c.insert(Table::CPTVAR, Row{entry.first, "Msp:VerificaPag", *v});
  }

  // Ledger rows: their loan's own, another employee's on the same loan, or
  // nobody's; only the loan's own rows may keep it from running.
  struct LedgerRow {
    Value empleado, n_prestamo;
    bool fits;
  };
  std::vector<LedgerRow> ledger;
  auto add_ledger = [&](Value empleado, Value n_prestamo, std::array<Candidate, 3> values) {
    // The date only orders the rows: nothing reads it, any value will do.
    const Candidate& fecha = date_kind().all[draw.below(date_kind().all.size())];
    c.insert(Table::LIB,
             Row{empleado, n_prestamo, fecha.value, values[0].value, values[1].value, values[2].value});
    const bool fits = values[0].fits && values[1].fits && values[2].fits;
    ledger.push_back({std::move(empleado), std::move(n_prestamo), fits});
    ++g.lib_rows;
  };
  const auto referencias = good({"NOM-2021-01", "PAGO"});
  const auto lib_valores = good({10.0, 25.5});
  const auto abonados = good({0.0, 5.0});
  std::vector<std::pair<std::size_t, Candidate>> ledger_misfits;
  for (const Candidate& m : reference_kind().misfits) ledger_misfits.emplace_back(0, m);
  for (std::size_t column : {1, 2})
    for (const Candidate& m : real_kind().misfits) ledger_misfits.emplace_back(column, m);
  auto sound_ledger_values = [&] {
    return std::array<Candidate, 3>{draw.value(referencias, reference_kind()),
                                    draw.value(lib_valores, real_kind()), draw.value(abonados, real_kind())};
  };
  auto any_ledger_values = [&] {
    return std::array<Candidate, 3>{draw.value(referencias, reference_kind(), 3),
                                    draw.value(lib_valores, real_kind(), 3),
                                    draw.value(abonados, real_kind(), 3)};
  };

  const auto fechas = good({"2021-01-01", "2020-06-15", "2021-02-28"});
  const auto valores = good({1200.0, 5000.0, 300.0});
  const auto plazos = good({std::int64_t{360}, std::int64_t{12}, std::int64_t{24}});
  const auto amortizaciones = good({std::int64_t{30}, std::int64_t{15}});
  const auto modalidades = good({"A", "V", ""});
  const auto tasas = good({12.0, 18.5});
  const auto per_i = good({std::int64_t{30}, std::int64_t{0}, std::int64_t{15}});
  const auto rebajas = good({std::int64_t{0}});
  const auto ultimas = good({"2021-02-01", "", std::monostate{}});
  const auto cuotas = good({100.0, 0.0, 250.0});
  const auto porcentajes = good({1.0, 0.0, 2.5});
  const auto bases = good({"J", ""});
  const struct {
    const char* name;
    const std::vector<Candidate>& typical;
    const Kind& kind;
  } msp_columns[] = {
      {"F_INICIO", fechas, date_kind()},
      {"VALOR", valores, real_kind()},
      {"PLAZO", plazos, long_kind()},
      {"AMORTIZACION", amortizaciones, long_kind()},
      {"MODALIDAD", modalidades, one_byte_kind()},
      {"TASA", tasas, real_kind()},
      {"PER_I", per_i, long_kind()},
      {"PLAZO_REBAJA", rebajas, long_kind()},
      {"F_ULT_DSCTO", ultimas, date_kind()},
      {"F_ULT_INT", ultimas, date_kind()},
      {"CUOTA", cuotas, real_kind()},
      {"PORCENTAJE", porcentajes, real_kind()},
      {"BASE_DIAS", bases, one_byte_kind()},
  };
  static_assert(std::size(msp_columns) == kLedgerSlot - kFirstValueSlot);
  // Balances are read by the run, not loaded with the loan: one beyond the
  // real limits, or a text that is no number, fails the loan when a step
  // reads it. NULL reads as 0, a text that is a number as that number.
  const std::vector<Candidate> saldos{{5000.0, true}, {800.0, true}};
  const std::vector<Candidate> odd_saldos{
      {0.0, true},    {50.0, true},   {-100.0, true}, {1e6, true},  {1e300, false},           {kInf, false},
      {-kInf, false}, {-1e15, false}, {"abc", false}, {"12", true}, {std::monostate{}, true}, {5e-324, true}};
  std::set<std::pair<std::string, std::string>> bad_balances;  // trimmed (loan, concept)

  for (std::size_t i = 0; i < loan_total; ++i) {
    const bool hostile = i % 4 == 0;
    const std::size_t slot = hostile ? (i / 4) % kSlots : kSlots;
    const std::size_t turn = i / 4 / kSlots;  // which of the slot's misfits
    Loan loan;
    Row row;
    auto take = [&](std::string column, const Candidate& c) {
      row.push_back(c.value);
      if (!c.fits) loan.misfits.push_back("MSP." + column);
    };

    const auto keys = loan_keys(i);
    std::vector<Candidate> misfit_keys;
    for (const auto& k : keys)
      if (!k.fits) misfit_keys.push_back(k);
    if (slot == kKeySlot && !misfit_keys.empty())
      take("N_PRESTAMO", misfit_keys[turn % misfit_keys.size()]);
    else  // the keys that fit come first
      take("N_PRESTAMO", draw.below(4) == 0 ? keys[draw.below(keys.size() - misfit_keys.size())] : keys[0]);

    if (slot == kEmpleadoSlot) {
      take("EMPLEADO", employee_kind().misfits[turn % employee_kind().misfits.size()]);
    } else if (slot == kLedgerSlot) {
      // A NULL employee is no text the ledger statement can match; an empty
      // one is; the loan of either is not run for its blank employee.
      const Candidate owners[] = {
          {std::monostate{}, false}, {"", false}, {std::string("E").append(std::to_string(i % 60)), true}};
      take("EMPLEADO", owners[turn % std::size(owners)]);
    } else {
      take("EMPLEADO", draw.value(good({std::string("E").append(std::to_string(i % 60))}), employee_kind()));
    }

    // A loan that carries a misfit of its own gets a sound type, so that
    // nothing else explains how it fares.
    std::size_t t = draw.below(kTypes);
    const bool bad_type = t >= kFirstBadType && t < kTypes - 1;
    if (bad_type && (hostile || i % 8 == 2 || draw.below(2) == 0)) t = draw.below(kFirstBadType);
    const std::size_t spelling = draw.below(8);
    if (slot == kTipoSlot) {
      const std::vector<Value> none{"NOPE", std::monostate{}, " T01", std::string("T01\0", 4),
                                    "'; DROP TABLE LIB; --"};
      row.push_back(none[turn % none.size()]);
      loan.misfits.push_back("MSP.TIPO (no such type)");
    } else {
      if (spelling == 0)
        row.push_back(Value{std::string(g.types[t].code).append("   ")});  // lookups ignore trailing blanks
      else if (t == kTypes - 1)
        row.push_back(std::int64_t{7});
      else
        row.push_back(Value{g.types[t].code});
      loan.type = static_cast<int>(t);
    }
    if (loan.type >= 0 && !g.types[static_cast<std::size_t>(loan.type)].fits)
      loan.misfits.push_back("CMP " + g.types[static_cast<std::size_t>(loan.type)].code);

    for (std::size_t k = 0; k < std::size(msp_columns); ++k) {
      const auto& column = msp_columns[k];
      const auto& misfits = column.kind.misfits;
      if (slot == kFirstValueSlot + k)
        take(column.name, misfits[turn % misfits.size()]);
      else
        take(column.name, draw.value(column.typical, column.kind));
    }
    c.insert(Table::MSP, row);
    loan.key = text_of(row[0]);
    loan.empleado = text_of(row[1]);

    if (loan.type >= 0 && draw.below(4) != 0) {
      // The balance the module reads: by loan and installment concept.
      // Loans "" and "   " share their balance lookup: theirs stay plain, so
      // that which of the two rows is read never matters.
      const bool odd = draw.below(3) == 0 && i >= 2;
      const Candidate& saldo =
          odd ? odd_saldos[draw.below(odd_saldos.size())] : saldos[draw.below(saldos.size())];
      const std::string& concept_code = g.types[static_cast<std::size_t>(loan.type)].cuota_concept;
      c.insert(Table::SALDO, Row{row[0], concept_code, saldo.value});
      if (!saldo.fits) bad_balances.emplace(trimmed(text_of(row[0])), trimmed(concept_code));
    }

    const std::size_t own_rows = draw.below(3);
    for (std::size_t r = 0; r < own_rows; ++r) add_ledger(row[1], row[0], sound_ledger_values());
    // One loan in eight has a ledger row that does not fit, each such value
    // in turn; so do the hostile loans of the ledger's slot, whose employee
    // is NULL, empty or plain.
    if (i % 8 == 2 || slot == kLedgerSlot) {
      std::array<Candidate, 3> values = sound_ledger_values();
      const std::size_t which = (slot == kLedgerSlot ? turn : i / 8) % ledger_misfits.size();
      const auto& [column, misfit] = ledger_misfits[which];
      values[column] = misfit;
      add_ledger(row[1], row[0], values);
    }
    // Rows of another employee on this loan, or of this employee on no loan.
    if (draw.below(4) == 0) add_ledger("X" + loan.empleado, row[0], any_ledger_values());
    if (draw.below(8) == 0) add_ledger(row[1], loan.key + "-2", any_ledger_values());

    g.loan_by_key.emplace(loan.key, g.loans.size());
    g.loans.push_back(std::move(loan));
  }
  for (int i = 0; i < 10; ++i) add_ledger("NOBODY", "NOLOAN", any_ledger_values());

  // A loan's rows are those its ledger statement selects: LIB.EMPLEADO and
  // LIB.N_PRESTAMO equal to the loan's texts, which a NULL never is.
  for (const LedgerRow& l : ledger) {
    if (l.fits || std::holds_alternative<std::monostate>(l.empleado) ||
        std::holds_alternative<std::monostate>(l.n_prestamo))
      continue;
    auto found = g.loan_by_key.find(text_of(l.n_prestamo));
    if (found == g.loan_by_key.end()) continue;
    Loan& loan = g.loans[found->second];
    if (loan.empleado == text_of(l.empleado)) loan.misfits.push_back("LIB row");
  }
  // Keys equal but for trailing blanks ("" and "   ") are taken for one
  // loan by every lookup: neither runs.
  std::map<std::string, int> same_key;
  for (const Loan& loan : g.loans)
    if (loan.key.size() <= 40) ++same_key[trimmed(loan.key)];
  for (Loan& loan : g.loans)
    if (loan.key.size() <= 40 && same_key[trimmed(loan.key)] > 1) loan.misfits.push_back("MSP.N_PRESTAMO");
  for (Loan& loan : g.loans) {
    if (loan.type < 0) continue;
    const std::string& concept_code = g.types[static_cast<std::size_t>(loan.type)].cuota_concept;
    loan.bad_balance = bad_balances.count({trimmed(loan.key), trimmed(concept_code)}) != 0;
  }
  c.commit();
  c.scan(Table::MSP, [&](const Row& row) { g.msp_rows.emplace(text_of(row[0]), row); });
  return g;
}

// A store generated afresh for every run: a run rewrites loans (a derived
// installment) and registers settings, which the next one would start from.
struct GeneratedStore : TempStore {
  Generated generated;
  explicit GeneratedStore(const InterestSetting& interest) {
    generated = populate(connection(), loan_count());
    if (interest.value) connection().insert(Table::VSV, Row{interest.name, *interest.value, "", ""});
  }
  std::vector<std::string> run_args(const char* period, const char* payroll_type, const char* threads) const {
    return {"run",        "--db",      path(),  "--period",       period,    "--payroll-type",
            payroll_type, "--threads", threads, "--on-sql-error", "continue"};
  }
};

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Records of the CSV output: a field is quoted when it holds a comma, a
// quote or a line break, its quotes doubled.
std::vector<std::vector<std::string>> csv_records(const std::string& text) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> fields;
  std::string field;
  bool in_quotes = false, was_quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (in_quotes) {
      if (ch != '"')
        field += ch;
      else if (i + 1 < text.size() && text[i + 1] == '"')
        field += text[++i];
      else
        in_quotes = false;
    } else if (ch == '"' && field.empty() && !was_quoted) {
      in_quotes = was_quoted = true;
    } else if (ch == ',' || ch == '\n') {
      fields.push_back(std::move(field));
      field.clear();
      was_quoted = false;
      if (ch == '\n') records.push_back(std::exchange(fields, {}));
    } else {
      field += ch;
    }
  }
  EXPECT_FALSE(in_quotes) << "unterminated quoted field";
  EXPECT_TRUE(field.empty() && fields.empty()) << "the output does not end with a line break";
  return records;
}

struct Summary {
  std::size_t run = 0, rejected = 0, failed = 0, entries = 0;
};

// From the last summary line,
// "zarvo: N loans run (N with nothing to deduct), N not run, N failed, N entries in T s"
// (the run's ID and the close command come after it).
std::optional<Summary> summary_of(const std::string& err) {
  const std::string text = "\n" + err;
  for (std::size_t at = text.rfind("\nzarvo: "); at != std::string::npos;
       at = at == 0 ? std::string::npos : text.rfind("\nzarvo: ", at - 1)) {
    Summary s;
    if (std::sscanf(
            text.c_str() + at,
            "\nzarvo: %zu loans run (%*u with nothing to deduct), %zu not run, %zu failed, %zu entries",
            &s.run, &s.rejected, &s.failed, &s.entries) == 4)
      return s;
  }
  return std::nullopt;
}

// The text from `at` up to the end of its line.
std::string rest_of_line(const std::string& text, std::size_t at) {
  const std::size_t end = text.find('\n', at);
  return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

std::string why(const Loan& loan) {
  std::string out = ::testing::PrintToString(loan.key) + " (";
  for (const auto& m : loan.misfits) out += m + " ";
  return out + ")";
}

struct Totals {
  std::size_t runs = 0, entries = 0, ran = 0, rejected = 0, traced = 0;
  std::size_t check_rejected = 0, check_balances = 0;  // loans zarvo check named, by kind
  std::map<std::string, std::size_t> failures;         // by reason
};

// The reasons a loan whose stored values all fit may still fail: an amount
// it arrives at, a derived installment or the balance it reads lies beyond
// the limits of a stored real. Each names the value, which must indeed lie
// beyond them (the balance: the one generated for the loan).
struct FailureReason {
  const char* name;
  const char* prefix;
  const char* value_from;  // the value follows this, after the prefix
  const char* value_to;    // and ends before this
  const char* tail;        // the words after the next "; "
};
constexpr FailureReason kFailureReasons[] = {
    {"amount", "amount for concept ", " is ", " in the ", "nothing posted"},
    {"derived installment", "rewrite of MSP refused: field MSP.CUOTA value ", "", ": ", "nothing stored"},
    {"balance", "field SALDO.SALDO value ", "", ": ", "the balance is not used"},
};

// Empty when every reason in `text` (reasons joined by "; ") is one of
// those above and holds; else what is wrong. Counts the reasons met.
std::string unexplained_failure(const Loan& loan, const std::string& text, Totals& totals) {
  std::vector<std::string> pieces;
  for (std::size_t from = 0;;) {
    const std::size_t at = text.find("; ", from);
    pieces.push_back(text.substr(from, at == std::string::npos ? at : at - from));
    if (at == std::string::npos) break;
    from = at + 2;
  }
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::string& piece = pieces[i];
    const FailureReason* reason = nullptr;
    for (const FailureReason& r : kFailureReasons)
      if (piece.starts_with(r.prefix)) reason = &r;
    if (reason == nullptr) return "unexplained reason: " + piece;
    if (i + 1 >= pieces.size() || pieces[i + 1] != reason->tail)
      return std::string("no '") + reason->tail + "' after: " + piece;
    ++i;
    const std::size_t start = piece.find(reason->value_from, std::strlen(reason->prefix));
    const std::size_t value_at = start + std::strlen(reason->value_from);
    const std::size_t end = piece.find(reason->value_to, value_at);
    if (start == std::string::npos || end == std::string::npos) return "no value in: " + piece;
    const std::string value = piece.substr(value_at, end - value_at);
    // A balance that is no number is named as stored, with that reason.
    if (std::string_view(reason->name) == "balance" && loan.bad_balance &&
        piece.substr(end) == ": not a number (concept " + piece.substr(piece.rfind(" (concept ") + 10)) {
      ++totals.failures[reason->name];
      continue;
    }
    char* stop = nullptr;
    const double number = std::strtod(value.c_str(), &stop);
    if (value.empty() || stop != value.c_str() + value.size()) return "value is no number: " + piece;
    if (fits_stored_real(number)) return "value fits a stored real: " + piece;
    if (std::string_view(reason->name) == "balance" && !loan.bad_balance)
      return "its generated balance fits: " + piece;
    ++totals.failures[reason->name];
  }
  return {};
}

// Everything a completed run must show, checked against what was generated.
void check_completed_run(GeneratedStore& store, const ProcessResult& r, Totals& totals) {
  const Generated& g = store.generated;
  ASSERT_TRUE(r.status == 0 || r.status == 3) << r.err;

  std::set<std::string> failed, refused_rewrite;
  std::size_t not_run = 0;
  for (const Loan& loan : g.loans) {
    // Reports show the loan as a quoted, escaped value.
    const std::string prefix = "zarvo: loan " + payroll::shown_value(loan.key);
    const bool reported_not_run = contains(r.err, prefix + " not run: ");
    not_run += loan.expect_not_run();
    EXPECT_EQ(reported_not_run, loan.expect_not_run()) << why(loan);
    if (const auto at = r.err.find(prefix + " failed: "); at != std::string::npos) {
      failed.insert(loan.key);
      if (contains(rest_of_line(r.err, at), "rewrite of MSP refused")) refused_rewrite.insert(loan.key);
      EXPECT_FALSE(loan.expect_not_run()) << why(loan);
      // A fitting loan fails only on a value beyond the limits of a stored
      // real that the run arrives at or reads.
      EXPECT_EQ(unexplained_failure(loan, rest_of_line(r.err, at + prefix.size() + 9), totals), "")
          << why(loan) << ": " << rest_of_line(r.err, at);
    }
    // The loan's own texts quote safely into its ledger statement. Those
    // reports name the loan without its trailing blanks.
    std::string key = loan.key;
    key.erase(key.find_last_not_of(' ') + 1);
    const std::string clipped = "zarvo: loan " + payroll::shown_value(key);
    for (const std::string& named : {prefix, clipped}) {
      EXPECT_FALSE(contains(r.err, named + ": ")) << why(loan) << ": the ledger statement failed";
      EXPECT_FALSE(contains(r.err, named + " statement: ")) << why(loan);
    }
  }
  EXPECT_FALSE(contains(r.err, "run was ended")) << r.err;

  const auto summary = summary_of(r.err);
  ASSERT_TRUE(summary) << r.err;
  EXPECT_EQ(summary->run + summary->rejected + summary->failed, g.loans.size())
      << "every loan is accounted for";
  EXPECT_EQ(summary->rejected, not_run);
  EXPECT_EQ(summary->failed, failed.size());
  EXPECT_EQ(r.status, summary->rejected + summary->failed > 0 ? 3 : 0);

  const auto records = csv_records(r.out);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.front(), (std::vector<std::string>{"empleado", "n_prestamo", "concepto", "valor"}));
  EXPECT_EQ(records.size() - 1, summary->entries);
  for (std::size_t i = 1; i < records.size(); ++i) {
    const auto& rec = records[i];
    ASSERT_EQ(rec.size(), 4u) << ::testing::PrintToString(rec);
    const auto found = g.loan_by_key.find(rec[1]);
    if (found == g.loan_by_key.end()) {
      ADD_FAILURE() << "an entry for a loan that is not stored: " << ::testing::PrintToString(rec);
      continue;
    }
    const Loan& loan = g.loans[found->second];
    EXPECT_FALSE(loan.expect_not_run()) << "entry of a loan that must not run: " << why(loan);
    EXPECT_FALSE(failed.count(loan.key)) << "entry of a failed loan: " << why(loan);
    // Every step that posts reads the balance first.
    EXPECT_FALSE(loan.bad_balance) << "entry of a loan whose balance does not fit: " << why(loan);
    EXPECT_EQ(rec[0], loan.empleado) << why(loan);
    EXPECT_LE(rec[2].size(), 4u) << ::testing::PrintToString(rec);
    if (loan.type >= 0) {
      EXPECT_TRUE(g.types[static_cast<std::size_t>(loan.type)].concepts.count(rec[2]))
          << "concept not of the loan's type: " << ::testing::PrintToString(rec);
    }
    char* end = nullptr;
    const double amount = std::strtod(rec[3].c_str(), &end);
    EXPECT_TRUE(!rec[3].empty() && end == rec[3].c_str() + rec[3].size() && std::isfinite(amount) &&
                amount > 0)
        << "amount " << ::testing::PrintToString(rec);
  }

  store::Connection& c = store.connection();
  EXPECT_EQ(c.count(Table::LIB), g.lib_rows) << "the ledger lost rows";
  EXPECT_EQ(c.count(Table::MSP), g.loans.size());
  // A loan that did not run, or whose derived installment was refused, left
  // its row as it was.
  c.scan(Table::MSP, [&](const Row& row) {
    const auto found = g.loan_by_key.find(text_of(row[0]));
    ASSERT_NE(found, g.loan_by_key.end());
    if (g.loans[found->second].expect_not_run() || refused_rewrite.count(found->first)) {
      EXPECT_EQ(shown(row), shown(g.msp_rows.at(found->first))) << why(g.loans[found->second]);
    }
  });
  c.scan(Table::RRU, [&](const Row& row) {
    EXPECT_EQ(text_of(row[1]).size(), 1500u) << ::testing::PrintToString(text_of(row[1]));
    ++totals.traced;
  });
  ++totals.runs;
  totals.entries += summary->entries;
  totals.ran += summary->run;
  totals.rejected += summary->rejected;
}

std::vector<std::string> written(store::Connection& c);

// The field each loan's report names, from the lines "<lead><loan><tail>..."
// of `text`: the first "field F " of the line, or "" when it names none.
std::map<std::string, std::string> named_fields(const std::string& text, const std::string& lead,
                                                const std::string& tail, const Generated& g) {
  std::map<std::string, std::string> named;
  const std::string lines = "\n" + text;
  for (const Loan& loan : g.loans) {
    const std::string prefix = "\n" + lead + payroll::shown_value(loan.key) + tail;
    const std::size_t at = lines.find(prefix);
    if (at == std::string::npos) continue;
    const std::string line = rest_of_line(lines, at + prefix.size());
    const std::size_t field = line.find("field ");
    const std::size_t end = field == std::string::npos ? field : line.find(' ', field + 6);
    named[loan.key] = field == std::string::npos ? "" : line.substr(field + 6, end - field - 6);
  }
  return named;
}

// Whether `field` is one of the values the generator made not to fit in `loan`.
bool generated_misfit(const Loan& loan, const std::string& field) {
  for (const std::string& m : loan.misfits) {
    if (m == field || (m.starts_with("MSP.TIPO") && field == "MSP.TIPO") ||
        (m.starts_with("CMP ") && field.starts_with("CMP.")) || (m == "LIB row" && field.starts_with("LIB.")))
      return true;
  }
  return false;
}

// zarvo check on the store the run `r` then met: it names exactly the loans
// the run did not run, each with the field the run named, and besides them
// exactly the loans that load and whose balance does not fit, which are
// the only ones the run can fail on a balance. Nothing else.
void check_agrees_with_run(const GeneratedStore& store, const ProcessResult& checked, const ProcessResult& r,
                           Totals& totals) {
  const Generated& g = store.generated;
  const auto check_fields = named_fields(checked.out, "loan ", ": ", g);
  const auto rejected = named_fields(r.err, "zarvo: loan ", " not run: ", g);
  std::size_t lines = 0;
  for (char ch : checked.out) lines += ch == '\n';
  EXPECT_EQ(lines, check_fields.size()) << "a line that names no generated loan, or a loan twice:\n"
                                        << checked.out;
  EXPECT_EQ(checked.status, check_fields.empty() ? 0 : 3) << checked.err;
  std::map<std::string, std::string> check_rejects;
  std::set<std::string> check_balances;
  for (const auto& [key, field] : check_fields)
    (field == "SALDO.SALDO" ? (void)check_balances.insert(key) : (void)check_rejects.emplace(key, field));
  EXPECT_EQ(check_rejects, rejected);
  totals.check_rejected += check_rejects.size();
  totals.check_balances += check_balances.size();
  for (const auto& [key, field] : check_rejects) {
    const Loan& loan = g.loans[g.loan_by_key.at(key)];
    EXPECT_TRUE(generated_misfit(loan, field)) << why(loan) << ": check names " << field;
  }
  for (const Loan& loan : g.loans) {
    // check names a balance exactly where the run refuses it: a balance
    // that does not fit, of a loan that runs and reads it.
    const std::size_t at = r.err.find("zarvo: loan " + payroll::shown_value(loan.key) + " failed: ");
    const bool run_refused =
        at != std::string::npos && contains(rest_of_line(r.err, at), "field SALDO.SALDO ");
    EXPECT_EQ(check_balances.count(loan.key) != 0, run_refused) << why(loan) << ": check and run disagree";
    if (check_balances.count(loan.key) != 0) {
      EXPECT_TRUE(loan.bad_balance && !loan.expect_not_run()) << why(loan);
    }
  }
}

TEST(RobustnessTest, NoValueCrashesARunOrReachesAnEntryMangled) {
  Totals totals;
  std::size_t run_index = 0;
  for (const Period& period : periods()) {
    for (const PayrollType& payroll_type : payroll_types()) {
      const InterestSetting& interest = interest_settings()[run_index++ % interest_settings().size()];
      SCOPED_TRACE(std::string("period ") + period.code + ", payroll type " + payroll_type.code +
                   ", interest setting " +
                   (interest.value ? ::testing::PrintToString(text_of(*interest.value)) : "missing"));
      GeneratedStore store(interest);
      const std::vector<std::string> before_check = written(store.connection());
      const ProcessResult checked = run_zarvo(
          {"check", "--db", store.path(), "--period", period.code, "--payroll-type", payroll_type.code});
      ASSERT_LT(checked.status, 128) << "check killed by signal " << checked.status - 128 << "\n"
                                     << checked.err;
      EXPECT_EQ(written(store.connection()), before_check) << "the check wrote to the store";
      const ProcessResult r = run_zarvo(store.run_args(period.code, payroll_type.code, "4"));
      ASSERT_LT(r.status, 128) << "killed by signal " << r.status - 128 << "\n" << r.err;
      if (!period.fits || !payroll_type.fits) {
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_TRUE(contains(r.err, "cannot be used")) << r.err;
        // The check stops where the run does, with its words.
        EXPECT_EQ(checked.status, 2) << checked.err;
        EXPECT_EQ(checked.out, "");
        EXPECT_EQ(checked.err, r.err);
        continue;
      }
      check_completed_run(store, r, totals);
      check_agrees_with_run(store, checked, r, totals);
    }
  }
  // The seed must keep giving every outcome, or the checks above prove little.
  EXPECT_GT(totals.entries, 0u);
  EXPECT_GT(totals.ran, 0u);
  EXPECT_GT(totals.rejected, 0u);
  EXPECT_GT(totals.traced, 0u);
  EXPECT_EQ(totals.check_rejected, totals.rejected);
  EXPECT_GT(totals.check_balances, 0u);
  for (const FailureReason& reason : kFailureReasons)
    EXPECT_GT(totals.failures[reason.name], 0u) << "no loan failed on its " << reason.name;
  GeneratedStore sample(interest_settings().front());
  std::set<std::string> misfit_kinds;
  for (const Loan& loan : sample.generated.loans)
    for (const auto& m : loan.misfits) misfit_kinds.insert(m.starts_with("CMP") ? "CMP" : m);
  EXPECT_EQ(misfit_kinds.size(), 18u) << ::testing::PrintToString(misfit_kinds);
}

// Everything a run writes, in an order that does not depend on timing.
std::vector<std::string> written(store::Connection& c) {
  std::vector<std::string> rows;
  for (Table t : {Table::MSP, Table::RRU, Table::VSV}) {
    c.scan(t, [&](const Row& row) {
      std::string text(store::schema_of(t).name);
      for (std::size_t i = t == Table::RRU ? 1 : 0; i < row.size(); ++i)
        text.append("|").append(shown(row[i]));
      rows.push_back(text);
    });
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

// The report without the run's duration, which no two runs share.
// `err` without the run's time and with `store` (the path, which differs
// from store to store, in the close command a run ends with) as STORE.
std::string without_timing(std::string err, const std::string& store) {
  const std::size_t from = err.rfind(" entries in ");
  const std::size_t to = from == std::string::npos ? from : err.find(" s\n", from);
  if (to != std::string::npos) err.erase(from, to - from);
  for (std::size_t at = err.find(store); !store.empty() && at != std::string::npos; at = err.find(store, at))
    err.replace(at, store.size(), "STORE");
  return err;
}

TEST(RobustnessTest, OneThreadGivesTheSameAsFour) {
  const InterestSetting days{"MSP:TpCalcInt", "D"};
  GeneratedStore four(days), one(days);
  const ProcessResult on_four = run_zarvo(four.run_args("C1", "N1", "4"));
  const ProcessResult on_one = run_zarvo(one.run_args("C1", "N1", "1"));
  ASSERT_EQ(on_four.status, 3) << on_four.err;
  ASSERT_EQ(on_one.status, 3) << on_one.err;
  EXPECT_EQ(on_four.out, on_one.out);
  EXPECT_EQ(without_timing(on_four.err, four.path()), without_timing(on_one.err, one.path()));
  EXPECT_EQ(written(four.connection()), written(one.connection()));
}

}  // namespace
}  // namespace zarvo::testing
