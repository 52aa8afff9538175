// The records of a CSV file counted before it is read, so that the
// import's progress bar counts rows (what the user knows of the file), not
// bytes.
#pragma once

#include <cstddef>
#include <cstdio>

namespace zarvo::payroll {

// The records of the regular file `in` from where it stands: its line
// ends outside double quotes (a quoted field may hold line ends), and a
// last line without one. Leaves `in` where it was. 0 when `in` is not a
// regular file (a pipe cannot be read twice) or cannot be read or sought.
std::size_t csv_records(std::FILE* in);

}  // namespace zarvo::payroll
