// Field kinds of the application's records.
//
// ZText<N>    zero-terminated text of N bytes: at most N-1 characters and a
//             zero byte. Storing a longer text keeps its first N-1 bytes.
// FixedText<N> exactly N characters, no terminator: shorter texts are padded
//             with blanks, longer ones cut to their first N.
// RecordDate  4 bytes: day of the month, month, year as 16 bits little-endian.
//             All four bytes zero means "no date". 28 Feb 2021 is 1C 02 E5 07.
//
// Longs are int32_t, reals IEEE doubles, bytes uint8_t.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace zarvo {

template <std::size_t N>
struct ZText {
  static_assert(N >= 1);
  static constexpr std::size_t capacity = N - 1;  // characters it can hold
  std::array<char, N> bytes{};

  // Keeps the first N-1 bytes of `text`; callers that must not cut check
  // fits() first.
  void assign(std::string_view text) {
    const std::size_t n = std::min(text.size(), capacity);
    std::memcpy(bytes.data(), text.data(), n);
    bytes[n] = '\0';  // the value ends here; what follows is never read
  }
  static constexpr bool fits(std::string_view text) { return text.size() <= capacity; }
  std::string_view view() const { return {bytes.data(), ::strnlen(bytes.data(), capacity)}; }
  ZText& operator=(std::string_view text) {
    assign(text);
    return *this;
  }
};

template <std::size_t N>
struct FixedText {
  std::array<char, N> chars;
  FixedText() { chars.fill(' '); }

  // Pads with blanks to N or cuts to the first N characters.
  void assign(std::string_view text) {
    const std::size_t n = std::min(text.size(), N);
    std::memcpy(chars.data(), text.data(), n);
    std::fill(chars.begin() + static_cast<std::ptrdiff_t>(n), chars.end(), ' ');
  }
  std::string_view view() const { return {chars.data(), N}; }
  FixedText& operator=(std::string_view text) {
    assign(text);
    return *this;
  }
};

struct RecordDate {
  std::uint8_t day = 0;
  std::uint8_t month = 0;
  std::uint8_t year_lo = 0;  // year, low byte
  std::uint8_t year_hi = 0;  // year, high byte

  int year() const { return year_lo | (year_hi << 8); }
  bool empty() const { return day == 0 && month == 0 && year_lo == 0 && year_hi == 0; }
  static RecordDate of(int day, int month, int year) {
    return RecordDate{static_cast<std::uint8_t>(day), static_cast<std::uint8_t>(month),
                      static_cast<std::uint8_t>(year & 0xFF), static_cast<std::uint8_t>((year >> 8) & 0xFF)};
  }
  friend bool operator==(const RecordDate&, const RecordDate&) = default;
};
static_assert(sizeof(RecordDate) == 4);

}  // namespace zarvo
