#include "datalib/record_codec.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "records/dates.h"
#include "records/number_rules.h"
#include "records/text_rules.h"

namespace zarvo::datalib {
namespace {

using store::Row;
using store::Table;
using store::Value;

constexpr int kFirstYear = 1801;
constexpr int kLastYear = 9999;
constexpr const char* kRealRange = "out of range (magnitude must stay below 1e15)";

std::string field_name(Table table, std::size_t column) {
  const auto& schema = store::schema_of(table);
  return std::string(schema.name) + "." + std::string(schema.columns[column].name);
}

const Value& at(const Row& row, std::size_t column) {
  static const Value null_value;
  return column < row.size() ? row[column] : null_value;
}

std::optional<FieldProblem> problem(Table table, std::size_t column, const Value& value,
                                    std::string reason) {
  return FieldProblem{field_name(table, column), describe(value), std::move(reason)};
}

// Digits only, no sign or blank: the fixed fields of 'YYYY-MM-DD'.
bool parse_digits(std::string_view digits, int& out) {
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  return std::from_chars(digits.data(), digits.data() + digits.size(), out).ec == std::errc{};
}

class RowReader {
 public:
  RowReader(Table table, const Row& row) : table_(table), row_(row) {}

  template <std::size_t N>
  void text(std::string_view column, ZText<N>& out) {
    const std::size_t i = store::column_index(table_, column);
    const Value& v = at(row_, i);
    std::string text;
    if (const auto* s = std::get_if<std::string>(&v)) {
      text = *s;
    } else if (const auto* n = std::get_if<std::int64_t>(&v)) {
      text = std::to_string(*n);
    } else if (!std::holds_alternative<std::monostate>(v)) {
      return fail(i, v, "not a text");
    }
    if (!ZText<N>::fits(text))
      return fail(i, v, "longer than " + std::to_string(ZText<N>::capacity) + " bytes");
    if (text.find('\0') != std::string::npos) return fail(i, v, "holds a zero byte");
    out.assign(text);
  }

  void text(std::string_view column, std::string& out) {
    const std::size_t i = store::column_index(table_, column);
    const Value& v = at(row_, i);
    if (const auto* s = std::get_if<std::string>(&v)) out = *s;
    else if (const auto* n = std::get_if<std::int64_t>(&v)) out = std::to_string(*n);
    else if (std::holds_alternative<std::monostate>(v)) out.clear();
    else return fail(i, v, "not a text");
    // The store hands over one byte past the column's limit of a longer text.
    const std::size_t limit = store::schema_of(table_).columns[i].max_bytes;
    if (limit > 0 && out.size() > limit)
      fail(i, v, "longer than " + std::to_string(limit) + " bytes");
  }

  void real(std::string_view column, double& out) {
    const std::size_t i = store::column_index(table_, column);
    const Value& v = at(row_, i);
    double value = 0;
    if (const auto* d = std::get_if<double>(&v)) value = *d;
    else if (const auto* n = std::get_if<std::int64_t>(&v)) value = static_cast<double>(*n);
    else if (!std::holds_alternative<std::monostate>(v)) return fail(i, v, "not a number");
    if (!fits_stored_real(value)) return fail(i, v, kRealRange);
    out = value;
  }

  void whole(std::string_view column, std::int32_t& out) {
    const std::size_t i = store::column_index(table_, column);
    const Value& v = at(row_, i);
    std::int64_t value = 0;
    if (const auto* n = std::get_if<std::int64_t>(&v)) {
      value = *n;
    } else if (const auto* d = std::get_if<double>(&v)) {
      if (!std::isfinite(*d) || std::trunc(*d) != *d) return fail(i, v, "not a whole number");
      // Held to a range the cast below can take; the long's own range is
      // checked after.
      if (std::fabs(*d) > 4e9) return fail(i, v, "out of range of a 32-bit long");
      value = static_cast<std::int64_t>(*d);
    } else if (!std::holds_alternative<std::monostate>(v)) {
      return fail(i, v, "not a number");
    }
    if (value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max())
      return fail(i, v, "out of range of a 32-bit long");
    out = static_cast<std::int32_t>(value);
  }

  void date(std::string_view column, RecordDate& out) {
    const std::size_t i = store::column_index(table_, column);
    const Value& v = at(row_, i);
    RecordDate value;
    if (auto reason = date_problem(v, value)) return fail(i, v, std::move(*reason));
    out = value;
  }

  // Reports `column` as it is stored, unless an earlier value was reported.
  void reject(std::string_view column, std::string reason) {
    const std::size_t i = store::column_index(table_, column);
    fail(i, at(row_, i), std::move(reason));
  }
  bool is_null(std::string_view column) const {
    return std::holds_alternative<std::monostate>(at(row_, store::column_index(table_, column)));
  }

  std::optional<FieldProblem> result() { return std::move(problem_); }

 private:
  void fail(std::size_t column, const Value& v, std::string reason) {
    if (!problem_) problem_ = problem(table_, column, v, std::move(reason));
  }

  Table table_;
  const Row& row_;
  std::optional<FieldProblem> problem_;
};

// A loan is deducted from an employee's pay: without one (empty, NULL or
// all blanks) its entries would belong to nobody.
bool has_employee(const MSP& loan) { return !is_blank(loan.Empleado.view()); }

// A period is paid from F_INI to F_FIN, both days counted: it needs both
// dates, and its end may not come before its start (one day is a period).
// Gives the column at fault and why.
std::optional<std::pair<const char*, std::string>> period_problem(const CPR& period) {
  if (period.F_Ini.empty()) return {{"F_INI", "no date: a period needs its first day"}};
  if (period.F_Fin.empty()) return {{"F_FIN", "no date: a period needs its last day"}};
  if (day_number(period.F_Fin) < day_number(period.F_Ini))
    return {{"F_FIN", "before the first day of the period, F_INI " + describe(date_value(period.F_Ini))}};
  return std::nullopt;
}

// DIAS_PERIODO caps the days every loan counts and decides its due check,
// so a payroll type cannot run without one: NULL is not 0 days. A count
// below 0 is no length of a period. 0 (a payroll that counts no days, such
// as a bonus payroll) and fractions stand as stored; FACTOR and DIVISOR only
// scale the percentage charge, where NULL and 0 give no charge.
const char* payroll_type_problem(bool dias_periodo_null, const TNM& type) {
  if (dias_periodo_null) return "missing: a payroll type needs its days of the period";
  if (type.Dias_Periodo < 0) return "negative: a period cannot count fewer than 0 days";
  return nullptr;
}

}  // namespace

std::optional<std::string> date_problem(const Value& v, RecordDate& out) {
  if (std::holds_alternative<std::monostate>(v)) {
    out = RecordDate{};
    return std::nullopt;
  }
  const auto* s = std::get_if<std::string>(&v);
  if (s == nullptr) return "not a date (expected YYYY-MM-DD)";
  if (s->empty()) {
    out = RecordDate{};
    return std::nullopt;
  }
  int y = 0, m = 0, d = 0;
  const bool shaped = s->size() == 10 && (*s)[4] == '-' && (*s)[7] == '-' &&
                      parse_digits(s->substr(0, 4), y) && parse_digits(s->substr(5, 2), m) &&
                      parse_digits(s->substr(8, 2), d);
  if (!shaped) return "not a date (expected YYYY-MM-DD)";
  // The years first: before 1800 a true date has no positive day number,
  // and would be reported as no date at all.
  if (y < kFirstYear || y > kLastYear) return "date outside the years 1801 to 9999";
  if (day_number_of(m, d, y) <= 0) return "not a date (expected YYYY-MM-DD)";
  out = RecordDate::of(d, m, y);
  return std::nullopt;
}

std::optional<FieldProblem> load_msp(const Row& row, MSP& out, std::string& tipo) {
  RowReader r(Table::MSP, row);
  MSP m;
  std::string loan_type;
  r.text("N_PRESTAMO", m.N_Prestamo);
  r.text("EMPLEADO", m.Empleado);
  r.text("TIPO", loan_type);
  r.date("F_INICIO", m.F_Inicio);
  r.real("VALOR", m.Valor);
  r.whole("PLAZO", m.Plazo);
  r.whole("AMORTIZACION", m.Amortizacion);
  r.text("MODALIDAD", m.Modalidad);
  r.real("TASA", m.Tasa);
  r.whole("PER_I", m.Per_I);
  r.whole("PLAZO_REBAJA", m.Plazo_Rebaja);
  r.date("F_ULT_DSCTO", m.F_Ult_Dscto);
  r.date("F_ULT_INT", m.F_Ult_Int);
  r.real("CUOTA", m.Cuota);
  r.real("PORCENTAJE", m.Porcentaje);
  r.text("BASE_DIAS", m.Base_Dias);
  if (!has_employee(m)) r.reject("EMPLEADO", "blank: a loan needs the employee it is deducted from");
  auto problem = r.result();
  if (!problem) {
    out = m;
    tipo = std::move(loan_type);
  }
  return problem;
}

std::optional<FieldProblem> load_cmp(const Row& row, CMP& out) {
  RowReader r(Table::CMP, row);
  CMP c;
  r.text("CPT_CUOTA", c.Cpt_Cuota);
  r.text("CPT_INTERES", c.Cpt_Interes);
  r.real("REBAJA_SALDO", c.Rebaja_Saldo);
  r.text("CPT_PORCENTAJE", c.Cpt_Porcentaje);
  r.real("VALOR_MINIMO", c.Valor_Minimo);
  auto problem = r.result();
  if (!problem) out = c;
  return problem;
}

std::optional<FieldProblem> load_cpr(const Row& row, CPR& out) {
  RowReader r(Table::CPR, row);
  CPR c;
  r.date("F_INI", c.F_Ini);
  r.date("F_FIN", c.F_Fin);
  if (auto rule = period_problem(c)) r.reject(rule->first, std::move(rule->second));
  auto problem = r.result();
  if (!problem) out = c;
  return problem;
}

std::optional<FieldProblem> load_tnm(const Row& row, TNM& out) {
  RowReader r(Table::TNM, row);
  TNM t;
  r.real("DIAS_PERIODO", t.Dias_Periodo);
  r.real("FACTOR", t.Factor);
  r.real("DIVISOR", t.Divisor);
  if (const char* why = payroll_type_problem(r.is_null("DIAS_PERIODO"), t)) r.reject("DIAS_PERIODO", why);
  auto problem = r.result();
  if (!problem) out = t;
  return problem;
}

std::optional<FieldProblem> check_lib(const Row& row) {
  RowReader r(Table::LIB, row);
  LIB l;
  r.text("REFERENCIA", l.Referencia);
  r.real("VALOR", l.Valor);
  r.real("ABONADO", l.Abonado);
  return r.result();
}

Value date_value(RecordDate date) {
  const DayNumber day = day_number(date);
  if (day <= 0) return std::monostate{};
  const YearMonthDay ymd = ymd_of(day);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", ymd.year, ymd.month, ymd.day);
  return std::string(text);
}

Row msp_row(const MSP& m, std::string_view tipo) {
  return Row{std::string(m.N_Prestamo.view()), std::string(m.Empleado.view()), std::string(tipo),
             date_value(m.F_Inicio), m.Valor, std::int64_t{m.Plazo},
             std::int64_t{m.Amortizacion}, std::string(m.Modalidad.view()), m.Tasa,
             std::int64_t{m.Per_I}, std::int64_t{m.Plazo_Rebaja}, date_value(m.F_Ult_Dscto),
             date_value(m.F_Ult_Int), m.Cuota, m.Porcentaje, std::string(m.Base_Dias.view())};
}

std::optional<FieldProblem> check_rewrite(const MSP& record) {
  MSP loaded;
  std::string tipo;
  return load_msp(msp_row(record, ""), loaded, tipo);
}

std::optional<FieldProblem> check_real(std::string field, double value) {
  if (fits_stored_real(value)) return std::nullopt;
  return FieldProblem{std::move(field), render_real(value), kRealRange};
}

std::string describe(const FieldProblem& problem) {
  return "field " + problem.field + " value " + problem.value + ": " + problem.reason;
}

std::string describe(const Value& value) {
  struct {
    std::string operator()(std::monostate) const { return "NULL"; }
    std::string operator()(std::int64_t n) const { return std::to_string(n); }
    std::string operator()(double d) const { return render_real(d); }
    std::string operator()(const std::string& s) const {
      constexpr std::size_t kShown = 80;
      std::string shown = "'";
      shown.append(s, 0, kShown).append(s.size() > kShown ? "...'" : "'");
      return shown;
    }
  } visit;
  return std::visit(visit, value);
}

}  // namespace zarvo::datalib
