// The messages of zarvo/message_text.h, formatted in place: what the
// engine's own files use to tell the user.
#pragma once

#include <fmt/core.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "zarvo/message_text.h"

namespace zarvo::payroll {

// Formats and writes a message to stderr as tell() does.
template <typename... Args>
void tell(fmt::format_string<Args...> format, Args&&... args) noexcept {
  try {
    tell(std::string_view(fmt::format(format, std::forward<Args>(args)...)));
  } catch (...) {
  }
}

// A count and its noun in the number the count takes: "1 loan", "0 loans",
// "2 entries".
inline std::string counted(std::size_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

}  // namespace zarvo::payroll
