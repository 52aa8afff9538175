// How libpq reads the parts of a postgresql:// URL, for the code that must
// read a URL the same way (masking its password, taking it out of messages).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo::store {

// %XX escapes decoded, as libpq decodes every part of a URL; a malformed
// escape is kept as it is.
inline std::string percent_decoded(std::string_view text) {
  const auto hex_digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int high = i + 2 < text.size() && text[i] == '%' ? hex_digit(text[i + 1]) : -1;
    const int low = high >= 0 ? hex_digit(text[i + 2]) : -1;
    if (low >= 0) {
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Whether libpq reads the connection parameter `name` (percent-decoded) as
// a secret: password, sslpassword and any other that libpq shows masked.
// Matched in any letter case, so that a spelling libpq refuses is masked
// too. Thread-safe.
bool is_secret_parameter(std::string_view name);

// Where one value stands in a URL: [start, end).
struct ValueSpan {
  std::size_t start;
  std::size_t end;
};

// The value of every query parameter of `url` that is_secret_parameter(),
// in order.
std::vector<ValueSpan> secret_values(std::string_view url);

}  // namespace zarvo::store
