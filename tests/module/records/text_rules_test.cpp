// Text rules: trailing blanks never count, case and leading blanks do,
// setting flags are clipped and upper-cased, and the two text fields keep
// what fits.
#include <gtest/gtest.h>

#include <string>

#include "records/records.h"
#include "records/text_rules.h"
#include "module/deduction/work_area.h"

namespace zarvo {
namespace {

int sign(int n) { return (n > 0) - (n < 0); }

TEST(CompareTextTest, TrailingBlanksNeverMatterCaseAndLeadingBlanksDo) {
  struct Case {
    const char* a;
    const char* b;
    int expected;  // -1 less, 0 equal, 1 greater
  };
  const Case cases[] = {
      {"A ", "A", 0},
      {"A", "A   ", 0},
      {"", "   ", 0},
      {"a", "A", 1},    // lower case sorts after upper case
      {" A", "A", -1},  // a leading blank stays
      {"A", "B", -1},
      {"B", "A", 1},
      {"AB", "A", 1},  // B against the padding blank
      {"A", "AB", -1},
      {"A\t", "A", -1},  // a tab sorts below the padding blank
      {"ABC ", "ABD", -1},
      // Bytes from 0x80 up are codes 128-255, above every ASCII letter.
      {"\xC3\xA9", "z", 1},
      {"z", "\x80", -1},
      {"A\xFF", "A", 1},
  };
  for (const Case& c : cases) {
    const int got = sign(compare_text(c.a, c.b));
    EXPECT_EQ(got, c.expected) << "compare_text('" << c.a << "', '" << c.b << "')";
    EXPECT_EQ(text_equals(c.a, c.b), c.expected == 0) << "'" << c.a << "' = '" << c.b << "'";
  }
}

TEST(BlankTextTest, BlankAndGreaterThanEmpty) {
  struct Case {
    std::string text;
    bool blank;
    bool greater_than_empty;
  };
  const Case cases[] = {
      {"", true, false},
      {"   ", true, false},
      {"X", false, true},
      {" X", false, true},
      {"CUO ", false, true},
      {"\t", false, false},  // not blank, yet sorts below the blank: no concept
      {std::string("\0X", 2), false, false},
      {"\xC3\xA9", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_blank(c.text), c.blank) << "is_blank('" << c.text << "')";
    EXPECT_EQ(greater_than_empty(c.text), c.greater_than_empty) << "greater_than_empty('" << c.text << "')";
  }
}

TEST(SettingIsTest, ClippedAndUpperCasedBeforeComparing) {
  struct Case {
    const char* value;
    bool expected;
  };
  const Case cases[] = {
      {"S", true},   {"s", true}, {"S  ", true}, {"s ", true},   {"SI", false},
      {" S", false}, {"", false}, {"N", false},  {"S\t", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(setting_is(c.value, "S"), c.expected) << "setting_is('" << c.value << "', 'S')";
}

TEST(ClipUpperTest, OnlyTrailingBlanksGoOnlyAsciiLettersChange) {
  EXPECT_EQ(clip("  AB  "), "  AB");
  EXPECT_EQ(clip("   "), "");
  EXPECT_EQ(upper("msp:tpCalcInt 1\xC3\xB1"), "MSP:TPCALCINT 1\xC3\xB1");
}

TEST(ZTextTest, FiveCharacterCodeKeepsItsFirstFour) {
  TabNEntry entry;
  entry.Concepto = "ABCDE";
  RunVariables var;
  var.VerificaPag = "SSSSX";
  var.TpCalcInt = "NORMAL";
  CMP cmp;
  cmp.Cpt_Cuota = "CUOTA";

  EXPECT_EQ(entry.Concepto.view(), "ABCD");
  EXPECT_EQ(var.VerificaPag.view(), "SSSS");
  EXPECT_EQ(var.TpCalcInt.view(), "NORM");
  EXPECT_EQ(cmp.Cpt_Cuota.view(), "CUOT");
  EXPECT_EQ(entry.Concepto.bytes[4], '\0');
}

// Only the terminator ends the value: a shorter text stored over a longer
// one shows none of the longer one's tail.
TEST(ZTextTest, ShorterTextOverALongerOneIsJustTheShorter) {
  ConceptCode code;
  code = "ABCD";
  code = "X";
  EXPECT_EQ(code.view(), "X");
  code = "";
  EXPECT_EQ(code.view(), "");
}

TEST(FixedTextTest, TraceLineIsCutOrPaddedTo1500) {
  RRU rru;
  const std::string long_text = std::string(1500, 'a') + std::string(100, 'b');
  rru.Texto = long_text;
  EXPECT_EQ(rru.Texto.view(), long_text.substr(0, 1500));

  const std::string short_text = "01234567890123456789";
  rru.Texto = short_text;  // over the long one: its tail must not survive
  EXPECT_EQ(rru.Texto.view().size(), 1500u);
  EXPECT_EQ(rru.Texto.view().substr(0, 20), short_text);
  EXPECT_EQ(rru.Texto.view().substr(20), std::string(1480, ' '));
}

}  // namespace
}  // namespace zarvo
