// A table for people on a terminal: a header line and one line per row,
// each column as wide as its widest cell (counted in characters, not
// bytes, so that an accented code lines up), two blanks between columns
// and no blank at the end of a line. Cells are shown as given: callers
// pass them through printable() first.
#pragma once

#include <string>
#include <vector>

namespace zarvo::payroll {

// The lines of the table, each ending in '\n'. A row shorter than the
// header leaves its last cells empty.
std::string text_table(const std::vector<std::string>& header,
                       const std::vector<std::vector<std::string>>& rows);

}  // namespace zarvo::payroll
