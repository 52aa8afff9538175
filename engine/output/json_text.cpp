/*
 * Turns text and amounts into JSON tokens, checking the UTF-8 first because dump() throws on
 * invalid bytes.
 */
#include "output/json_text.h"

#include <nlohmann/json.hpp>

#include <cmath>

#include "csv/csv_values.h"
#include "records/number_rules.h"
#include "zarvo/message_text.h"

namespace zarvo::payroll {

std::optional<std::string> json_text(std::string_view text) {
  if (!valid_utf8(text)) return std::nullopt;
  return nlohmann::json(std::string(text)).dump();
}

std::string json_amount(double value) { return std::isfinite(value) ? render_real(value) : "null"; }

std::string escaped_json_text(std::string_view text) {
  if (const auto json = json_text(text)) return *json;
  // Reached only for invalid UTF-8: dump() then quotes what printable() made of the bytes.
  return nlohmann::json(printable(text, text.size() + 1)).dump();
}

}  // namespace zarvo::payroll
