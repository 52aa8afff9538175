// What the journal lists (runs, closes) share: the JSON of a journal's
// columns.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace zarvo::payroll {

// Said when a journal text is not valid UTF-8: JSON cannot carry it as it
// is, and nothing of the list is written.
inline constexpr const char* kNotJsonText =
    "the journal holds a text that is not valid UTF-8 and cannot go into JSON unchanged; nothing was "
    "listed (--format tsv shows it escaped)";

// A column that holds JSON (RUNS.TOTALS, CLOSES.CHANGES) as that JSON;
// the text itself when it does not parse, so that nothing is lost.
nlohmann::json json_or_text(const std::string& text);

}  // namespace zarvo::payroll
