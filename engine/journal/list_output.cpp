#include "journal/list_output.h"

#include <cstdio>

#include "zarvo/commands.h"

namespace zarvo::payroll {

nlohmann::json json_or_text(const std::string& text) {
  if (text.empty()) return nullptr;
  nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  return parsed.is_discarded() ? nlohmann::json(text) : parsed;
}

int write_list(const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) return kExitOutput;
  return kExitOk;
}

}  // namespace zarvo::payroll
