// Printing store values and rows in failure messages.
#pragma once

#include <sstream>
#include <string>
#include <type_traits>
#include <variant>

#include "store/store.h"

namespace zarvo::store::test_support {

// NULL, 42, 2.5 or 'text' (with the quotes), so a text "42" and an integer
// 42 read differently.
inline std::string show(const Value& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return "NULL";
        } else if constexpr (std::is_same_v<T, std::string>) {
          return "'" + v + "'";
        } else {
          std::ostringstream out;
          out.precision(17);
          out << v;
          return out.str();
        }
      },
      value);
}

inline std::string show(const Row& row) {
  std::string out = "(";
  for (std::size_t i = 0; i < row.size(); ++i) out += (i ? ", " : "") + show(row[i]);
  return out + ")";
}

template <typename T>
std::string show(const std::optional<T>& value) {
  if (!value) return "none";
  if constexpr (std::is_same_v<T, std::string>)
    return "'" + *value + "'";
  else if constexpr (std::is_same_v<T, Row>)
    return show(*value);
  else
    return show(Value(*value));
}

}  // namespace zarvo::store::test_support
