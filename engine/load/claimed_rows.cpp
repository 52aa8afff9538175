/*
 * Pairs ascending keys with rows in the same order in a single forward pass, leaving a key without
 * a row unmatched.
 */
#include "load/claimed_rows.h"

#include <variant>

namespace zarvo::payroll {

std::vector<std::optional<std::size_t>> match_rows(std::span<const std::string* const> keys,
                                                   const std::vector<store::Row>& rows) {
  std::vector<std::optional<std::size_t>> matched(keys.size());
  std::size_t row = 0;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // One pass over both: each is in key order.
    for (; row < rows.size(); ++row) {
      const auto* key = rows[row].empty() ? nullptr : std::get_if<std::string>(&rows[row][0]);
      if (key == nullptr || *key < *keys[i]) continue;
      // A row beyond this key is kept for the next: with keys B, C and rows A, C, B gets nothing
      // and C gets 1.
      if (*key == *keys[i]) matched[i] = row++;
      break;
    }
  }
  return matched;
}

}  // namespace zarvo::payroll
