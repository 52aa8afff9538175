// Text rules of the records: trailing blanks never count, letters compare
// by character code (case matters unless a caller upper-cases first).
#pragma once

#include <string>
#include <string_view>

namespace zarvo {

// The text without its trailing blanks; leading blanks stay.
std::string_view clip(std::string_view text);

// The text with its ASCII letters in upper case.
std::string upper(std::string_view text);

// Compares character by character (as unsigned codes), the shorter text
// taken as padded with blanks: <0, 0 or >0.
int compare_text(std::string_view a, std::string_view b);

inline bool text_equals(std::string_view a, std::string_view b) { return compare_text(a, b) == 0; }

// Empty or all blanks.
bool is_blank(std::string_view text);

// True when the first character that is not a blank sorts after the blank:
// the gate of every step that needs a concept code.
bool greater_than_empty(std::string_view text);

// A setting value clipped and upper-cased equals `flag` ("S", "N").
bool setting_is(std::string_view value, std::string_view flag);

// First `n` characters of `text` (the rule for short zero-terminated texts).
inline std::string_view first_chars(std::string_view text, std::size_t n) {
  return text.substr(0, std::min(text.size(), n));
}

}  // namespace zarvo
