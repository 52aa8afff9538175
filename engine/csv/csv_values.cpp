/*
 * Turns a CSV cell into a stored value and back, keeping NULL apart from the empty text on both
 * ways. read_cell() sets NULL first, checks the bytes with valid_utf8(), then passes a non-empty
 * number or date to the reader for its type. Those readers write the output as their last step, so
 * a refused cell leaves NULL behind. The number readers check the spelling themselves before
 * std::from_chars computes the value. write_cell() and cell_of() go the other way, and shown() and
 * shown_cut() give a cell's text for messages.
 */
#include "csv/csv_values.h"

#include <csv.h>
#include <fmt/core.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "datalib/record_codec.h"
#include "text/message_text.h"
#include "records/number_rules.h"

namespace zarvo::payroll {
namespace {

using store::ColumnType;
using store::Value;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Plain decimal: optional sign, digits with an optional fraction (at least
// one digit in all), optional exponent e/E with optional sign and digits.
bool is_decimal(std::string_view text) {
  std::size_t i = 0, digits = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  for (; i < text.size() && is_digit(text[i]); ++i) ++digits;
  if (i < text.size() && text[i] == '.')
    for (++i; i < text.size() && is_digit(text[i]); ++i) ++digits;
  // "5." and ".5" pass, since digits on both sides of the point count together; "." and "+" stop
  // here.
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent = 0;
    for (; i < text.size() && is_digit(text[i]); ++i) ++exponent;
    if (exponent == 0) return false;
  }
  // Anything left over, such as the blank in "1 " or the second point in "1.2.3", makes the text
  // no number.
  return i == text.size();
}

// is_decimal() runs first because from_chars would also take "inf" and "nan". It also guarantees
// at least one digit, so front() below has a character to look at.
std::optional<CellProblem> read_real(std::string_view text, Value& out) {
  if (!is_decimal(text)) return CellProblem{"not a number"};
  // from_chars takes no leading '+'.
  if (text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range || !std::isfinite(value))
    return CellProblem{"out of range of a real"};
  if (error != std::errc() || end != text.data() + text.size()) return CellProblem{"not a number"};
  out = value;
  return std::nullopt;
}

// The digits are checked behind one sign before a '+' is removed: "+-5" leaves "-5" and is refused
// here, while from_chars alone would read the rest as -5.
std::optional<CellProblem> read_long(std::string_view text, Value& out, LongWidth width) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
    return CellProblem{"not a whole number"};
  if (text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  // With nothing but digits after the sign, what can still fail is the size, hence the message:
  // 9223372036854775808 is one too many.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size())
    return CellProblem{"out of range of a 64-bit long"};
  // 2147483648 is refused for Bits32 and kept for Bits64.
  if (width == LongWidth::Bits32 &&
      (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()))
    return CellProblem{"out of range of a 32-bit long"};
  out = value;
  return std::nullopt;
}

// The data library's own date rule, so that import refuses what a run would.
std::optional<CellProblem> read_date(const std::string& text, Value& out) {
  // The parsed date is not used; the cell's text is stored as written once the rule accepts it.
  RecordDate ignored;
  if (auto reason = datalib::date_problem(Value(text), ignored)) return CellProblem{*reason};
  out = text;
  return std::nullopt;
}

}  // namespace

bool valid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    std::uint32_t code;
    // The lead byte gives the length and the code's top bits. A continuation byte (0x80 to 0xBF)
    // standing first matches none of the masks and is refused.
    if ((c & 0xE0) == 0xC0)
      length = 2, code = c & 0x1F;
    else if ((c & 0xF0) == 0xE0)
      length = 3, code = c & 0x0F;
    else if ((c & 0xF8) == 0xF0)
      length = 4, code = c & 0x07;
    else
      return false;
    // Keeps the loop below from reading past the end when a sequence is cut short.
    if (i + length > n) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      // Each byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
      code = (code << 6) | (s[i + k] & 0x3F);
    }
    // Indexed by length: the smallest code that needs that many bytes. C0 80 decodes to 0, below
    // 0x80, so it is refused as overlong.
    constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

std::optional<CellProblem> read_cell(const CsvCell& cell, ColumnType type, Value& out, LongWidth width) {
  out = std::monostate{};
  if (!cell) return std::nullopt;
  const std::string& text = *cell;
  if (!valid_utf8(text)) return CellProblem{"not valid UTF-8"};
  if (type == ColumnType::Text) {
    if (text.find('\0') != std::string::npos) return CellProblem{"holds a zero byte"};
    out = text;
    return std::nullopt;
  }
  // Must come after the text branch, which keeps "" as a value; here it becomes NULL instead of
  // failing as a number or date.
  if (text.empty()) return std::nullopt;
  switch (type) {
    case ColumnType::Real:
      return read_real(text, out);
    case ColumnType::Integer:
      return read_long(text, out, width);
    case ColumnType::Date:
      return read_date(text, out);
    case ColumnType::Text:
      break;
  }
  return std::nullopt;
}

std::size_t cell_limit(const store::Column& column) {
  if (column.type != ColumnType::Text) return kLongestNumberCell;
  return column.max_bytes > 0 ? column.max_bytes : kLongestTextCell;
}

CsvCell cell_of(const Value& value) {
  if (std::holds_alternative<std::monostate>(value)) return std::nullopt;
  if (const auto* n = std::get_if<std::int64_t>(&value)) return render_long(*n);
  if (const auto* d = std::get_if<double>(&value)) return render_real(*d);
  return std::get<std::string>(value);
}

bool write_cell(std::FILE* out, const Value& value) {
  // NULL writes nothing at all, so the cell reads back as NULL; separators and line ends are left
  // to the caller.
  if (std::holds_alternative<std::monostate>(value)) return true;
  if (const auto* n = std::get_if<std::int64_t>(&value)) return std::fputs(render_long(*n).c_str(), out) >= 0;
  if (const auto* d = std::get_if<double>(&value)) return std::fputs(render_real(*d).c_str(), out) >= 0;
  const std::string& text = std::get<std::string>(value);
  // Quoted when a reader could take it otherwise: empty (else NULL),
  // holding a separator, quote or line end, or with blanks at an end
  // that other tools would trim.
  const bool quote = text.empty() || text.find_first_of(",\"\r\n") != std::string::npos ||
                     text.front() == ' ' || text.back() == ' ' || text.front() == '\t' || text.back() == '\t';
  if (!quote) return std::fwrite(text.data(), 1, text.size(), out) == text.size();
  // csv_fwrite() adds the outer quotes and doubles those inside: a"b becomes "a""b".
  return csv_fwrite(out, text.data(), text.size()) == 0;
}

std::string shown(const CsvCell& cell) {
  if (!cell) return "(empty)";
  return std::string("'").append(printable(*cell, kShownValueBytes)).append("'");
}

std::string shown_cut(const std::string& start, std::size_t length, bool at_least) {
  if (length <= start.size() && !at_least) return shown(start);
  // For a start longer than kShownValueBytes, the text from the last "...(" on is dropped, so that
  // the note added below, with the whole cell's length, stands alone. The size test leaves a
  // "...(" that belongs to a short cell's own text.
  std::string inside = printable(start, kShownValueBytes);
  if (const auto cut = inside.rfind("...("); start.size() > kShownValueBytes && cut != std::string::npos)
    inside.resize(cut);
  return fmt::format("'{}...({}{} bytes in all)'", inside, at_least ? "more than " : "", length);
}

}  // namespace zarvo::payroll
