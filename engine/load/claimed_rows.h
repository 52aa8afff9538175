// The rows of a worker's claim, read by key range in the worker's own
// snapshot, paired with the loans the paging handed out.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "store/value.h"

namespace zarvo::payroll {

// For each of `keys` (ascending, distinct), the position in `rows` of the
// row whose first column is that key, or nothing when no row has it (the
// row went between the paging's snapshot and the worker's). `rows` are in
// key order, as a range read gives them, and may hold rows of keys not
// asked for (another shard's, or one added meanwhile).
std::vector<std::optional<std::size_t>> match_rows(std::span<const std::string* const> keys,
                                                   const std::vector<store::Row>& rows);

}  // namespace zarvo::payroll
