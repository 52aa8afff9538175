// The known names nearest to one that names nothing, for the messages that
// say what was meant: a mistyped command or option, an unknown period,
// payroll type or loan.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "zarvo/api.h"

namespace zarvo::payroll {

// Up to `most` of `known`, nearest first: those equal to `typed` but for
// letter case (ASCII), then the rest by edit distance (insertions,
// deletions, substitutions and swaps of neighbouring bytes), ties in byte
// order; a name
// further than `max_distance` edits is left out, and so is `typed` itself.
// Thread-safe.
ZARVO_ENGINE_API std::vector<std::string> nearest_names(std::string_view typed,
                                                        const std::vector<std::string>& known,
                                                        std::size_t most, std::size_t max_distance);

// How far a mistyped command-line word may be from what it meant: an edit
// for every three characters after its leading dashes, at least one.
ZARVO_ENGINE_API std::size_t typo_distance(std::string_view typed);

}  // namespace zarvo::payroll
