// Stored values as messages show them, and the progress line: what a
// hostile value or a count beyond the total makes of them.
#include <gtest/gtest.h>

#include <string>

#include "engine/text/message_text.h"
#include "zarvo/progress_bar.h"

namespace zarvo::payroll {
namespace {

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(MessageTextTest, ValuesAreQuotedWhenNeededWithControlsAndInvalidBytesEscaped) {
  struct Case {
    std::string value;
    std::string shown;
  };
  const std::vector<Case> cases{
      // Plain values as they are; an empty one or one with blanks at an end quoted.
      {"P00001", "P00001"},
      {"x'00'", "x'00'"},
      {"N\xc3\xba\xc3\xb1"
       "ez",
       "N\xc3\xba\xc3\xb1"
       "ez"},
      {"", "''"},
      {"E1   ", "'E1   '"},
      // What could forge, erase or recolour a line.
      {"P1\nzarvo: all fine", "'P1\\nzarvo: all fine'"},
      {"a\rb\tc", "'a\\rb\\tc'"},
      {"\x1b[2K\x07", "'\\x1B[2K\\x07'"},
      {std::string("nul\0byte", 8), "'nul\\x00byte'"},
      {"\x7f", "'\\x7F'"},
      {"\xc2\x9b"
       "31m",
       "'\\xC2\\x9B31m'"},  // C1 control sequence introducer
      // The quote and the escape character themselves.
      {"O'Brien", "O'Brien"},
      {"O'Brien\n", "'O\\'Brien\\n'"},
      {"C:\\dir", "'C:\\\\dir'"},
      // Bytes that are not UTF-8: each shown, none lost.
      {"\xff\xfe", "'\\xFF\\xFE'"},
      {"\xc3", "'\\xC3'"},
      {"\xe0\x80\x80", "'\\xE0\\x80\\x80'"},  // overlong
      {"\xed\xa0\x80", "'\\xED\\xA0\\x80'"},  // surrogate
  };
  for (const Case& c : cases) EXPECT_EQ(shown_value(c.value), c.shown) << ::testing::PrintToString(c.value);
}

TEST(MessageTextTest, LongValuesAreCutAtACharacterWithAMarker) {
  struct Case {
    std::string value;
    std::size_t max;
    std::string shown;
  };
  const std::vector<Case> cases{
      {std::string(10, 'x'), 10, std::string(10, 'x')},
      {std::string(11, 'x'), 10, std::string("'").append(10, 'x').append("'...(11 bytes in all)")},
      // ñ is two bytes: at a limit of 5 the third would be split, so it goes.
      {repeat("\xc3\xb1", 4), 5,
       std::string("'").append(repeat("\xc3\xb1", 2)).append("'...(8 bytes in all)")},
      {std::string(1 << 20, 'z'), 80, std::string("'").append(80, 'z').append("'...(1048576 bytes in all)")},
  };
  for (const Case& c : cases) EXPECT_EQ(shown_value(c.value, c.max), c.shown) << c.value.substr(0, 20);
  EXPECT_EQ(printable("line\nbreak " + std::string(30, 'w'), 12), "line\\nbreak w...(41 bytes in all)");
  EXPECT_EQ(printable("it's"), "it's");
}

// Loans added while the run goes can make the done count pass the total
// taken at the start; the bar then shows the count it knows and fits the
// width it is given.
// A value known only by its first bytes is shown with the length it has
// as stored, so that values alike in those bytes can be told apart.
TEST(MessageTextTest, AValueKnownByItsFirstBytesShowsItsWholeLength) {
  struct Case {
    std::string value;  // what is known of it
    std::size_t whole;  // its length as stored; 0: whole
    std::string shown;
  };
  const std::string x80(80, 'X');
  const std::vector<Case> cases{
      {x80 + "...", 100, "'" + x80 + "'...(100 bytes in all)"},
      {x80 + "...", 120, "'" + x80 + "'...(120 bytes in all)"},
      {x80 + "...", 0, "'" + x80 + "'...(83 bytes in all)"},   // whole: as it is
      {"L1", 50, "'L1'...(50 bytes in all)"},                  // short, yet not whole
      {"L1", 2, "L1"},                                         // whole after all
      {x80 + "...", 81, "'" + x80 + "'...(81 bytes in all)"},  // shorter than what is known of it
  };
  for (const Case& c : cases)
    EXPECT_EQ(shown_value(c.value, kShownValueBytes, c.whole), c.shown)
        << ::testing::PrintToString(c.value) << " of " << c.whole << " bytes";
}

TEST(ProgressBarTest, CountsBeyondTheTotalAndNarrowTerminalsFit) {
  struct Case {
    std::size_t done, total, width;
  };
  for (const Case c : {Case{5, 3, 80}, Case{1000000, 1, 80}, Case{10, 100, 80}, Case{10, 100, 20},
                       Case{10, 0, 80}, Case{10, 100, 0}, Case{100, 100, 1}}) {
    const std::string line = progress_line(c.done, c.total, 2.0, c.width);
    EXPECT_LE(line.size(), c.width) << c.done << "/" << c.total << " in " << c.width << ": " << line;
    if (c.width >= 60) {
      EXPECT_NE(line.find(std::to_string(c.done) + (c.total ? "/" : " ")), std::string::npos) << line;
    }
  }
  ProgressBar bar(true);
  EXPECT_NO_THROW(bar.update(5, 3));
  EXPECT_NO_THROW(bar.update(7, 3));
  bar.finish();
}

}  // namespace
}  // namespace zarvo::payroll
