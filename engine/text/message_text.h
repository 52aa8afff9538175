// The messages of zarvo/message_text.h, formatted in place: what the
// engine's own files use to word their messages.
#pragma once

#include <fmt/core.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "zarvo/message_text.h"

namespace zarvo::payroll {

// A count and its noun in the number the count takes: "1 loan", "0 loans",
// "2 entries".
inline std::string counted(std::size_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

}  // namespace zarvo::payroll
