/*
 * Turns store values into the text parameters libpq sends, and result cells back into store
 * values. Parameters gathers one text and one null flag per parameter, in the order of the add
 * calls, and values() builds the pointer array from both at the end. Reading goes the other way:
 * read_row calls read_value for each column, and the column's type picks the parser.
 */
#include "postgres/postgres_values.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <type_traits>
#include <variant>

namespace zarvo::store::postgres {

std::string real_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  // The shortest form of a double takes at most 24 characters, as in -2.2250738585072014e-308, so
  // 32 leave room.
  char buffer[32];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, error == std::errc() ? end : buffer);
}

namespace {

// float8 and numeric text: digits, or NaN / Infinity / -Infinity. A numeric
// beyond the range of a double reads as an infinity of its sign, which the
// loader then reports as out of range.
double parse_real(std::string_view text) {
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number counts only when the whole text was consumed. A text such as 1e400 gives a range
  // error here and falls through to strtod, which returns an infinity.
  if (error == std::errc() && end == text.data() + text.size()) return value;
  return std::strtod(std::string(text).c_str(), nullptr);
}

}  // namespace

void Parameters::add(const Value& value, postgres_sql::TypeOid type) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          // The empty text is a placeholder: texts_ and null_ must grow together, since values()
          // pairs them by index.
          texts_.emplace_back();
          null_.push_back(true);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          add_integer(v);
        } else if constexpr (std::is_same_v<T, double>) {
          texts_.push_back(real_text(v));
          null_.push_back(false);
        } else if (v.empty() && type == postgres_sql::kDate) {
          texts_.emplace_back();
          null_.push_back(true);
        } else {
          add_text(v);
        }
      },
      value);
}

// The elements 7, NULL and a"b become {"7",NULL,"a\"b"}. The quotes keep a text that reads NULL,
// an empty text or one with a comma from being taken for array syntax.
void Parameters::add_array(const std::vector<const Value*>& elements, postgres_sql::TypeOid element_type) {
  Parameters each;
  for (const Value* element : elements) each.add(*element, element_type);
  // The flag must be carried over, because the scratch Parameters is dropped on return.
  if (each.zero_byte_) zero_byte_ = true;
  std::string text = "{";
  for (std::size_t i = 0; i < each.texts_.size(); ++i) {
    if (i > 0) text += ',';
    if (each.null_[i]) {
      text += "NULL";
      continue;
    }
    text += '"';
    for (const char c : each.texts_[i]) {
      if (c == '"' || c == '\\') text += '\\';
      text += c;
    }
    text += '"';
  }
  text += '}';
  texts_.push_back(std::move(text));
  null_.push_back(false);
}

void Parameters::add_text(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) zero_byte_ = true;
  texts_.emplace_back(text);
  null_.push_back(false);
}

void Parameters::add_integer(std::int64_t value) {
  texts_.push_back(std::to_string(value));
  null_.push_back(false);
}

const char* const* Parameters::values() {
  // Rebuilt on each call, since adding a text can reallocate texts_ and move the characters.
  pointers_.clear();
  for (std::size_t i = 0; i < texts_.size(); ++i) pointers_.push_back(null_[i] ? nullptr : texts_[i].c_str());
  return pointers_.data();
}

Value read_value(const PGresult* result, int row, int column) {
  // Tested first because PQgetvalue gives an empty string for NULL, just as for an empty text.
  if (PQgetisnull(result, row, column)) return std::monostate{};
  const std::string_view text(PQgetvalue(result, row, column),
                              static_cast<std::size_t>(PQgetlength(result, row, column)));
  switch (PQftype(result, column)) {
    case postgres_sql::kInt2:
    case postgres_sql::kInt4:
    case postgres_sql::kInt8: {
      std::int64_t value = 0;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (error == std::errc() && end == text.data() + text.size()) return value;
      return std::string(text);
    }
    case postgres_sql::kFloat4:
    case postgres_sql::kFloat8:
    case postgres_sql::kNumeric:
      return parse_real(text);
    default:
      return std::string(text);
  }
}

Row read_row(const PGresult* result, int row) {
  const int columns = PQnfields(result);
  Row out;
  out.reserve(static_cast<std::size_t>(columns));
  for (int i = 0; i < columns; ++i) out.push_back(read_value(result, row, i));
  return out;
}

}  // namespace zarvo::store::postgres
