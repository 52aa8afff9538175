// A whole number as the command line gives it (--run, --undo, --threads,
// --loans, --periods, the K and N of --shard): written in decimal, so that
// "010" is ten and never eight, and never held to the nearest value in
// range when it is beyond it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zarvo/api.h"

namespace zarvo::payroll {

// Reads `text` as a whole number from `low` to `high`: decimal digits only,
// leading zeros allowed; no sign, blank, base prefix (0x), fraction or
// exponent. None when it is not one, and then `problem` says which: "not a
// number: TEXT" or "out of range: TEXT (from LOW to HIGH)", TEXT shown cut
// after a few digits (shown_value()). Thread-safe.
ZARVO_ENGINE_API std::optional<std::uint64_t> read_command_line_number(std::string_view text,
                                                                       std::uint64_t low, std::uint64_t high,
                                                                       std::string& problem);

}  // namespace zarvo::payroll
