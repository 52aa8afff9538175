// A text as a JSON string, for the JSON documents the commands write.
#include <nlohmann/json.hpp>

#include "csv/csv_values.h"
#include "zarvo/message_text.h"

namespace zarvo::payroll {

std::string json_text(std::string_view text) {
  const std::size_t whole = text.size() + 1;
  return nlohmann::json(valid_utf8(text) ? std::string(text) : printable(text, whole)).dump();
}

}  // namespace zarvo::payroll
