// The text of a CSV cell and the stored value of a column, both ways.
//
// Reading, by the column's type: an empty cell is NULL in every column (a
// quoted empty text "" is the empty text in a text column, NULL in any
// other). A real is a plain decimal number, an optional exponent allowed
// ("-12.5", "1e3"); a long an integer within 32 bits; a date YYYY-MM-DD
// between 1801 and 9999 (the data library's own date rule); a text any
// valid UTF-8 without a zero byte. Nothing else is guessed: no blanks
// around numbers, no "inf" or "nan", no thousands separators.
//
// Writing: NULL is an empty cell, the empty text "", a real the shortest
// decimal text that reads back as the same double, a long its digits.
#pragma once

#include <cstdio>
#include <string>
#include <optional>
#include <string_view>

#include "csv/csv_reader.h"
#include "store/schema.h"
#include "store/store.h"

namespace zarvo::payroll {

// Why a cell does not fit its column ("not a number"), for a message.
struct CellProblem {
  std::string reason;
};

// How many bits a long column takes: 32 in a record's field, 64 for the
// journal's and the trace lines' keys.
enum class LongWidth { Bits32, Bits64 };

// Sets `out` to the stored value of `cell` in a column of `type`, or
// returns why it has none (and `out` is then NULL).
std::optional<CellProblem> read_cell(const CsvCell& cell, store::ColumnType type, store::Value& out,
                                     LongWidth width = LongWidth::Bits32);

// The cell write_cell() writes for `value`: none for NULL, else its text.
CsvCell cell_of(const store::Value& value);

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing beyond U+10FFFF).
bool valid_utf8(std::string_view text);

// The longest text of a number or date cell worth reading: the exact
// decimal expansion of the smallest double has 1074 digits after the point;
// with a sign, "0.", an exponent and room to spare, no number needs more.
inline constexpr std::size_t kLongestNumberCell = 1100;
// The longest text a column without a record limit may hold: what SQLite
// holds by default (SQLITE_MAX_LENGTH), below PostgreSQL's 1 GB a value.
inline constexpr std::size_t kLongestTextCell = 1000000000;

// The most bytes a cell of `column` may hold: a record field's limit, a
// number's or date's longest text, or a text's longest in a store.
std::size_t cell_limit(const store::Column& column);

// `value` written as one CSV cell to `out`, quoted where it needs it.
// Returns false when the stream fails.
bool write_cell(std::FILE* out, const store::Value& value);

// A cell's text as a message shows it: quoted, control characters and
// invalid bytes escaped as printable() does, cut to 80 bytes; an empty
// cell as (empty).
std::string shown(const CsvCell& cell);
// A cell cut to its first bytes `start`, of `length` bytes in all (or
// more, when `at_least`), as shown() shows the whole cell.
std::string shown_cut(const std::string& start, std::size_t length, bool at_least = false);

}  // namespace zarvo::payroll
