// The messages of zarvo/message_text.h, formatted in place: what the
// engine's own files use to tell the user.
#pragma once

#include <fmt/core.h>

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

}  // namespace zarvo::payroll
