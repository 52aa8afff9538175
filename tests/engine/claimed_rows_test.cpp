/*
 * Feeds match_rows lists of key pointers and store rows, both in ascending byte order, and checks
 * that each key gets the index of the row with exactly its key, or nullopt.
 */
#include "load/claimed_rows.h"

#include <gtest/gtest.h>

namespace zarvo::payroll {
namespace {

// The 1.5 only fills a second column: the tests compare indices, not row values.
store::Row row_of(const std::string& key) { return {key, 1.5}; }

TEST(ClaimedRowsTest, EachLoanGetsTheRowOfItsKeyOrNone) {
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    std::vector<std::string> row_keys;
    // One element per key, holding a position in row_keys: with "B" gone, "C" is the third key but
    // expects 1.
    std::vector<std::optional<std::size_t>> expected;
  };
  const std::vector<Case> cases = {
      {"every key has its row", {"A", "B", "C"}, {"A", "B", "C"}, {0, 1, 2}},
      {"rows of other shards between them", {"A", "C", "E"}, {"A", "B", "C", "D", "E"}, {0, 2, 4}},
      {"a row gone in the middle", {"A", "B", "C"}, {"A", "C"}, {0, std::nullopt, 1}},
      {"the first and last gone", {"A", "B", "C"}, {"B"}, {std::nullopt, 0, std::nullopt}},
      {"no rows at all", {"A", "B"}, {}, {std::nullopt, std::nullopt}},
      {"a key only its blanks tell apart", {"A", "A "}, {"A "}, {std::nullopt, 0}},
      {"byte order, not by letters", {"B", "a"}, {"B", "a"}, {0, 1}},
  };
  for (const Case& c : cases) {
    // These pointers refer into c.keys, which stays unchanged through the call.
    std::vector<const std::string*> keys;
    for (const std::string& key : c.keys) keys.push_back(&key);
    std::vector<store::Row> rows;
    for (const std::string& key : c.row_keys) rows.push_back(row_of(key));
    EXPECT_EQ(match_rows(keys, rows), c.expected) << c.name;
  }
}

// A row whose key is no text (the range read lets none through, but a
// store may) is passed over, never taken for a loan.
TEST(ClaimedRowsTest, ARowWithoutATextKeyIsNeverTaken) {
  const std::string a = "A", b = "B";
  const std::vector<const std::string*> keys{&a, &b};
  // Passed-over rows still count: null, integer and column-less rows take 0 to 2, so "B" is at 3.
  const std::vector<store::Row> rows{{std::monostate{}}, {std::int64_t{7}}, {}, row_of("B")};
  EXPECT_EQ(match_rows(keys, rows), (std::vector<std::optional<std::size_t>>{std::nullopt, 3}));
}

}  // namespace
}  // namespace zarvo::payroll
