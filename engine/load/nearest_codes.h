// What an unknown period, payroll type or loan may have meant: the stored
// codes nearest to it, for the message that refuses it.
#pragma once

#include <string>

#include "store/run_data.h"
#include "store/schema.h"

namespace zarvo::payroll {

// How many codes the message names at most.
inline constexpr std::size_t kNearestCodes = 3;

// "; the nearest stored: A, B" for the keys of `table` nearest to `code`
// (those equal but for letter case first, then by edit distance; each
// shown_value()), chosen among the few the store finds around it; or
// "; TABLE holds none" when it holds no key. Throws StoreError when the
// store fails.
std::string nearest_codes_note(store::RunData& data, store::Table table, const std::string& code);

}  // namespace zarvo::payroll
