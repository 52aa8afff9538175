#include "output/json_text.h"

#include <nlohmann/json.hpp>

#include "csv/csv_values.h"

namespace zarvo::payroll {

std::optional<std::string> json_text(std::string_view text) {
  if (!valid_utf8(text)) return std::nullopt;
  return nlohmann::json(std::string(text)).dump();
}

}  // namespace zarvo::payroll
