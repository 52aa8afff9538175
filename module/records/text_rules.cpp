/*
 * Clips, upper-cases and compares texts so that trailing blanks make no difference; the blank and
 * setting tests rest on clip(), the concept gate on compare_text().
 */
#include "records/text_rules.h"

namespace zarvo {

std::string_view clip(std::string_view text) {
  const auto end = text.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

int compare_text(std::string_view a, std::string_view b) {
  const std::size_t n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Unsigned, so that bytes above 127 sort after the letters and not before the blank.
    const auto ca = static_cast<unsigned char>(i < a.size() ? a[i] : ' ');
    const auto cb = static_cast<unsigned char>(i < b.size() ? b[i] : ' ');
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return 0;
}

bool is_blank(std::string_view text) { return clip(text).empty(); }

bool greater_than_empty(std::string_view text) { return compare_text(text, {}) > 0; }

// Only the value is normalised, so the flag must come in upper case without trailing blanks.
bool setting_is(std::string_view value, std::string_view flag) { return upper(clip(value)) == flag; }

}  // namespace zarvo
