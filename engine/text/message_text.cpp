#include "text/message_text.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace zarvo::payroll {
namespace {

// Length of the valid UTF-8 sequence starting at `at`, 0 when the bytes
// there are not one (overlong forms, surrogates and values beyond U+10FFFF
// are not valid).
std::size_t utf8_length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  return length;
}

std::string hex_escape(unsigned char c) {
  constexpr const char* kDigits = "0123456789ABCDEF";
  return {'\\', 'x', kDigits[c >> 4], kDigits[c & 0xF]};
}

// The escape of one ASCII byte, or the byte itself when it prints as is.
std::string ascii_shown(unsigned char c, bool in_quotes) {
  switch (c) {
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\\':
      return "\\\\";
    case '\'':
      return in_quotes ? "\\'" : "'";
    default:
      if (c < 0x20 || c == 0x7F) return hex_escape(c);
      return std::string(1, static_cast<char>(c));
  }
}

// `whole_bytes`: the length of the value as stored when `text` is only
// what is known of it (0: `text` is the value).
std::string shown(std::string_view text, std::size_t max_bytes, bool in_quotes, std::size_t whole_bytes = 0) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t length = utf8_length(text, at);
    const std::size_t taken = length == 0 ? 1 : length;
    if (at + taken > max_bytes) break;
    if (length == 0) {
      out += hex_escape(static_cast<unsigned char>(text[at]));
    } else if (length == 1) {
      out += ascii_shown(static_cast<unsigned char>(text[at]), in_quotes);
    } else if (static_cast<unsigned char>(text[at]) == 0xC2 &&
               static_cast<unsigned char>(text[at + 1]) < 0xA0) {
      // C1 controls (U+0080..U+009F): a terminal may act on them as escapes.
      out += hex_escape(0xC2) + hex_escape(static_cast<unsigned char>(text[at + 1]));
    } else {
      out.append(text.substr(at, length));
    }
    at += taken;
  }
  const bool part = whole_bytes != 0 && whole_bytes != text.size();
  if (at < text.size() || part) out += fmt::format("...({} bytes in all)", part ? whole_bytes : text.size());
  return out;
}

}  // namespace

std::string printable(std::string_view text, std::size_t max_bytes) { return shown(text, max_bytes, false); }

// A value that reads the same shown bare: not empty, not cut, no blank at
// either end, and nothing that printable() would escape.
static bool plain(std::string_view value, std::size_t max_bytes) {
  if (value.empty() || value.size() > max_bytes || value.front() == ' ' || value.back() == ' ') return false;
  return shown(value, max_bytes, false) == value && value.find('\\') == std::string_view::npos;
}

std::string shown_value(std::string_view value, std::size_t max_bytes) {
  return shown_value(value, max_bytes, 0);
}

std::string shown_value(std::string_view value, std::size_t max_bytes, std::size_t whole_bytes) {
  const bool cut_before = whole_bytes != 0 && whole_bytes != value.size();
  if (!cut_before && plain(value, max_bytes)) return std::string(value);
  const std::string inside = shown(value, max_bytes, true, whole_bytes);
  const auto cut = inside.rfind("...(");
  // The marker stands outside the quotes, so that it is not read as the value.
  if ((value.size() > max_bytes || cut_before) && cut != std::string::npos)
    return std::string("'").append(inside, 0, cut).append("'").append(inside, cut);
  return "'" + inside + "'";
}

void tell(std::string_view text) noexcept {  // prints: the CLI's writer
  // Unbuffered and unlocked by stdio: one write per message, retried only
  // when interrupted; a failure is dropped.
  std::size_t at = 0;
  while (at < text.size()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data() + at, text.size() - at);  // prints: as above
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
  }
}

}  // namespace zarvo::payroll
