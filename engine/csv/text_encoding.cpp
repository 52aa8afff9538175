/*
 * Converts single-byte text to UTF-8 and looks up encodings by name. append_as_utf8() maps each
 * byte to a code point, through the table for Windows-1252's 0x80 to 0x9F and unchanged elsewhere,
 * and append_code_point() writes it out. It stops at the first byte without a character, leaving
 * what came before converted in the output, so CsvReader can parse those records before it reports
 * the fault.
 */
#include "csv/text_encoding.h"

#include <array>
#include <cctype>
#include <cstdint>
#include <fmt/core.h>

namespace zarvo::payroll {
namespace {

// Windows-1252's 0x80-0x9F; 0 where it has no character.
constexpr std::array<std::uint16_t, 32> kWindows1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Three bytes are enough, as the codes come from a byte or a 16-bit table. 0xE9 becomes C3 A9, and
// 0x20AC becomes E2 82 AC.
void append_code_point(std::uint32_t code, std::string& out) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast matters: std::tolower() is undefined for a negative char.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::optional<TextEncoding> encoding_named(std::string_view name) {
  const std::string n = lower(name);
  if (n == "utf-8" || n == "utf8") return TextEncoding::Utf8;
  if (n == "latin-1" || n == "latin1" || n == "iso-8859-1" || n == "iso8859-1") return TextEncoding::Latin1;
  if (n == "windows-1252" || n == "cp1252") return TextEncoding::Windows1252;
  return std::nullopt;
}

// Appends without clearing `out`. `from` must be a single-byte encoding: anything but Latin1 goes
// through the Windows-1252 table, so CsvReader skips this call for UTF-8.
std::optional<UnconvertibleByte> append_as_utf8(std::string_view in, TextEncoding from, std::string& out) {
  for (std::size_t at = 0; at < in.size(); ++at) {
    const auto byte = static_cast<unsigned char>(in[at]);
    std::uint32_t code = byte;
    if (byte >= 0x80 && byte <= 0x9F) {
      if (from == TextEncoding::Latin1)
        return UnconvertibleByte{at,
                                 fmt::format("byte 0x{:02X} is a control code in Latin-1, not text "
                                             "(in Windows-1252 it is a character: --encoding windows-1252)",
                                             byte)};
      // The range test above keeps the index within 0 to 31: 0x85 takes entry 5, 0x2026.
      code = kWindows1252High[byte - 0x80];
      if (code == 0)
        return UnconvertibleByte{at, fmt::format("byte 0x{:02X} is no character in Windows-1252", byte)};
    }
    append_code_point(code, out);
  }
  return std::nullopt;
}

}  // namespace zarvo::payroll
