// Rules every backend applies alike to what it is asked and what it has
// stored, kept in one place so that the backends cannot drift apart.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include "store/store.h"

namespace zarvo::store {

// What a connection was doing when a statement failed, for the message:
// "reading" + "VSV". Both parts are constants.
struct Doing {
  Doing(const char* what_text) : what(what_text) {}  // implicit: most callers pass one text
  Doing(std::string_view what_text, std::string_view table_name)
      : what(what_text), table(table_name) {}
  std::string_view what;
  std::string_view table;  // may be empty
};

// Lookups compare keys with trailing blanks removed; like SQL's rtrim(),
// only spaces count as blanks.
inline std::string_view trim_trailing_blanks(std::string_view text) {
  const auto end = text.find_last_not_of(' ');
  return text.substr(0, end == std::string_view::npos ? 0 : end + 1);
}

// A stored balance as a number. A real or an integer is taken as it is. A
// text counts when it is a plain decimal number (blanks around it, an
// optional sign, digits, an optional fraction); NULL or any other text
// counts as 0, as a balance that holds nothing.
inline double balance_value(const Value& value) {
  if (const auto* real = std::get_if<double>(&value)) return *real;
  if (const auto* integer = std::get_if<std::int64_t>(&value)) return static_cast<double>(*integer);
  const auto* text = std::get_if<std::string>(&value);
  if (text == nullptr) return 0.0;
  std::string_view number = *text;
  const auto first = number.find_first_not_of(' ');
  if (first == std::string_view::npos) return 0.0;
  number = trim_trailing_blanks(number.substr(first));
  bool negative = false;
  if (number.front() == '+' || number.front() == '-') {
    negative = number.front() == '-';
    number.remove_prefix(1);
  }
  const bool plain = !number.empty() &&
                     std::all_of(number.begin(), number.end(),
                                 [](char c) { return (c >= '0' && c <= '9') || c == '.'; }) &&
                     std::count(number.begin(), number.end(), '.') <= 1 && number != ".";
  if (!plain) return 0.0;
  double parsed = 0.0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), parsed);
  if (error != std::errc() || end != number.data() + number.size()) return 0.0;
  return negative ? -parsed : parsed;
}

inline bool is_keyed(Table table) {
  return table == Table::TNM || table == Table::CPR || table == Table::CMP || table == Table::MSP;
}

// find() and rows_after() serve the tables with one text key.
inline void require_keyed(Table table, std::string_view operation) {
  if (!is_keyed(table))
    throw std::invalid_argument(std::string(operation) + " is for TNM, CPR, CMP and MSP, not " +
                                std::string(schema_of(table).name));
}

// A row to write has one value per column of its table.
inline void require_width(Table table, const Row& row) {
  const TableSchema& schema = schema_of(table);
  if (row.size() != schema.columns.size())
    throw std::invalid_argument("a " + std::string(schema.name) + " row has " +
                                std::to_string(schema.columns.size()) + " columns; this one has " +
                                std::to_string(row.size()));
}

}  // namespace zarvo::store
