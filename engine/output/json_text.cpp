#include "output/json_text.h"

#include <nlohmann/json.hpp>

#include <cmath>

#include "csv/csv_values.h"
#include "records/number_rules.h"

namespace zarvo::payroll {

std::optional<std::string> json_text(std::string_view text) {
  if (!valid_utf8(text)) return std::nullopt;
  return nlohmann::json(std::string(text)).dump();
}

std::string json_amount(double value) { return std::isfinite(value) ? render_real(value) : "null"; }

}  // namespace zarvo::payroll
