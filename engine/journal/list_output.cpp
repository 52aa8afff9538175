/*
 * Parses without exceptions: an empty column becomes null, and unparsable text is kept as a JSON
 * string.
 */
#include "journal/list_output.h"

namespace zarvo::payroll {

nlohmann::json json_or_text(const std::string& text) {
  if (text.empty()) return nullptr;
  nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  return parsed.is_discarded() ? nlohmann::json(text) : parsed;
}

}  // namespace zarvo::payroll
