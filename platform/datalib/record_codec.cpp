#include "datalib/record_codec.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "records/dates.h"
#include "records/number_rules.h"
#include "records/record_fields.h"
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

std::optional<FieldProblem> problem(Table table, std::size_t column, const Value& value, std::string reason) {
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

  // A text field of the record: it must fit whole, zero byte included.
  template <class Record>
  void text(std::size_t i, const record_fields::TextMember<Record>& member, Record& out) {
    const Value& v = at(row_, i);
    std::string text;
    if (const auto* s = std::get_if<std::string>(&v)) {
      text = *s;
    } else if (const auto* n = std::get_if<std::int64_t>(&v)) {
      text = std::to_string(*n);
    } else if (!std::holds_alternative<std::monostate>(v)) {
      return fail(i, v, "not a text");
    }
    if (text.size() > member.capacity)
      return fail(i, v, "longer than " + std::to_string(member.capacity) + " bytes");
    if (text.find('\0') != std::string::npos) return fail(i, v, "holds a zero byte");
    member.assign(out, text);
  }

  // A text of the row that is no field of the record.
  void text(std::size_t i, std::string& out) {
    const Value& v = at(row_, i);
    if (const auto* s = std::get_if<std::string>(&v))
      out = *s;
    else if (const auto* n = std::get_if<std::int64_t>(&v))
      out = std::to_string(*n);
    else if (std::holds_alternative<std::monostate>(v))
      out.clear();
    else
      return fail(i, v, "not a text");
    // The store hands over one byte past the column's limit of a longer text.
    const std::size_t limit = store::schema_of(table_).columns[i].max_bytes;
    if (limit > 0 && out.size() > limit) fail(i, v, "longer than " + std::to_string(limit) + " bytes");
  }

  void real(std::size_t i, double& out) {
    const Value& v = at(row_, i);
    double value = 0;
    if (const auto* d = std::get_if<double>(&v))
      value = *d;
    else if (const auto* n = std::get_if<std::int64_t>(&v))
      value = static_cast<double>(*n);
    else if (!std::holds_alternative<std::monostate>(v))
      return fail(i, v, "not a number");
    if (!fits_stored_real(value)) return fail(i, v, kRealRange);
    out = value;
  }

  void whole(std::size_t i, std::int32_t& out) {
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
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
      return fail(i, v, "out of range of a 32-bit long");
    out = static_cast<std::int32_t>(value);
  }

  void date(std::size_t i, RecordDate& out) {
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

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

// Reads every field of `fields` from the reader's row into `out`, in the
// row's order, so that the first value that does not fit is the one
// reported. A column that is no field of the record is read into
// `row_text` when one is given (a text: the loan's type), else passed over.
template <class Record, std::size_t N>
void read_fields(RowReader& r, const std::array<record_fields::Field<Record>, N>& fields, Record& out,
                 std::string* row_text = nullptr) {
  for (std::size_t i = 0; i < N; ++i) {
    std::visit(Overloaded{
                   [&](std::monostate) {
                     if (row_text != nullptr && fields[i].kind == record_fields::Kind::Text)
                       r.text(i, *row_text);
                   },
                   [&](const record_fields::TextMember<Record>& m) { r.text(i, m, out); },
                   [&](double Record::*m) { r.real(i, out.*m); },
                   [&](std::int32_t Record::*m) { r.whole(i, out.*m); },
                   [&](RecordDate Record::*m) { r.date(i, out.*m); },
               },
               fields[i].member);
  }
}

// The row of `record` by its field table; a column that is no field of
// the record holds `row_text`.
template <class Record, std::size_t N>
Row row_of(const std::array<record_fields::Field<Record>, N>& fields, const Record& record,
           std::string_view row_text) {
  Row row;
  row.reserve(N);
  for (const auto& field : fields) {
    row.push_back(std::visit(
        Overloaded{
            [&](std::monostate) { return Value(std::string(row_text)); },
            [&](const record_fields::TextMember<Record>& m) { return Value(std::string(m.view(record))); },
            [&](double Record::*m) { return Value(record.*m); },
            [&](std::int32_t Record::*m) { return Value(std::int64_t{record.*m}); },
            [&](RecordDate Record::*m) { return date_value(record.*m); },
        },
        field.member));
  }
  return row;
}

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
  read_fields(r, record_fields::kMsp, m, &loan_type);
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
  read_fields(r, record_fields::kCmp, c);
  auto problem = r.result();
  if (!problem) out = c;
  return problem;
}

std::optional<FieldProblem> load_cpr(const Row& row, CPR& out) {
  RowReader r(Table::CPR, row);
  CPR c;
  read_fields(r, record_fields::kCpr, c);
  if (auto rule = period_problem(c)) r.reject(rule->first, std::move(rule->second));
  auto problem = r.result();
  if (!problem) out = c;
  return problem;
}

std::optional<FieldProblem> load_tnm(const Row& row, TNM& out) {
  RowReader r(Table::TNM, row);
  TNM t;
  read_fields(r, record_fields::kTnm, t);
  if (const char* why = payroll_type_problem(r.is_null("DIAS_PERIODO"), t)) r.reject("DIAS_PERIODO", why);
  auto problem = r.result();
  if (!problem) out = t;
  return problem;
}

std::optional<FieldProblem> check_lib(const Row& row) {
  RowReader r(Table::LIB, row);
  LIB l;
  read_fields(r, record_fields::kLib, l);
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

Row msp_row(const MSP& m, std::string_view tipo) { return row_of(record_fields::kMsp, m, tipo); }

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
