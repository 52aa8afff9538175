// The single-byte encodings a spreadsheet may save CSV in, turned into the
// UTF-8 every stored text is. ISO-8859-1 (Latin-1) maps each byte to the
// code point of its value; Windows-1252 is the same but for 0x80-0x9F,
// where it has typographic characters (0x80 is the euro sign) and leaves
// 0x81, 0x8D, 0x8F, 0x90 and 0x9D undefined. Latin-1's own 0x80-0x9F are
// C1 control codes, which no payroll text holds: a byte there is refused,
// since it almost always means the file is really Windows-1252.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zarvo::payroll {

enum class TextEncoding { Utf8, Latin1, Windows1252 };

// The encoding a command line names ("utf-8", "latin-1", "iso-8859-1",
// "windows-1252", "cp1252", in any case); none for another name.
std::optional<TextEncoding> encoding_named(std::string_view name);

// A byte of `from` that cannot be converted: its place in the input and why.
struct UnconvertibleByte {
  std::size_t at = 0;
  std::string reason;
};

// Appends `in`, read as `from` (Latin1 or Windows1252), to `out` as UTF-8.
// Stops at the first byte that has no character: `out` then holds the
// conversion of the bytes before it.
std::optional<UnconvertibleByte> append_as_utf8(std::string_view in, TextEncoding from, std::string& out);

}  // namespace zarvo::payroll
