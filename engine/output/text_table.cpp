/*
 * Builds the table in two passes, measuring every column and then padding to it; the header fixes
 * the number of columns, so extra cells of a longer row are dropped.
 */
#include "output/text_table.h"

#include <algorithm>
#include <cstddef>

namespace zarvo::payroll {
namespace {

// Characters of a UTF-8 text: every byte but the continuation bytes.
std::size_t characters(const std::string& text) {
  // The bytes C3 A9 count as one character: A9 masked with C0 is 80, C3 is not.
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

std::string text_table(const std::vector<std::string>& header,
                       const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths(header.size());
  for (std::size_t i = 0; i < header.size(); ++i) widths[i] = characters(header[i]);
  for (const auto& row : rows)
    for (std::size_t i = 0; i < std::min(row.size(), header.size()); ++i)
      widths[i] = std::max(widths[i], characters(row[i]));
  std::string text;
  const auto line = [&](const std::vector<std::string>& cells) {
    std::string out;
    for (std::size_t i = 0; i < header.size(); ++i) {
      const std::string cell = i < cells.size() ? cells[i] : std::string();
      if (i > 0) out.append(2, ' ');
      out += cell;
      out.append(widths[i] - characters(cell), ' ');
    }
    // On a line of blanks the search gives npos, and npos + 1 wraps to 0, so everything is erased.
    out.erase(out.find_last_not_of(' ') + 1);
    text += out + '\n';
  };
  line(header);
  for (const auto& row : rows) line(row);
  return text;
}

}  // namespace zarvo::payroll
