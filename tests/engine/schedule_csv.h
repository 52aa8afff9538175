// Test support for zarvo schedule: its CSV read back as the user's
// spreadsheet would read it.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace zarvo::testing {

// The eight fields of each line of a schedule's CSV after its header; a
// wrong header or a line of another width fails the calling test.
inline std::vector<std::vector<std::string>> schedule_csv_fields(const std::string& csv) {
  std::vector<std::vector<std::string>> lines;
  std::istringstream in(csv);
  std::string row;
  std::getline(in, row);
  EXPECT_EQ(row, "period,from,to,generated,installment,interest,percentage,balance");
  while (std::getline(in, row)) {
    std::vector<std::string> f;
    std::istringstream cells(row);
    for (std::string cell; std::getline(cells, cell, ',');) f.push_back(cell);
    if (f.size() != 8) {
      ADD_FAILURE() << "bad row: " << row;
      continue;
    }
    lines.push_back(std::move(f));
  }
  return lines;
}

}  // namespace zarvo::testing
