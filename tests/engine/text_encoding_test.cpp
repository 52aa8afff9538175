// The conversion of Latin-1 and Windows-1252 text to UTF-8: worked
// examples, and every byte held against glibc's iconv, which knows both
// encodings independently of our table.
#include <gtest/gtest.h>

#include <iconv.h>

#include <optional>
#include <string>

#include "data/decimal_comma.h"
#include "csv/text_encoding.h"

namespace zarvo::payroll {
namespace {

std::string hex(const std::string& bytes) {
  std::string out;
  for (const unsigned char c : bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out += kDigits[c >> 4];
    out += kDigits[c & 0xF];
    out += ' ';
  }
  return out;
}

struct ConversionCase {
  const char* what;
  TextEncoding from;
  std::string in;
  std::string out;                    // the UTF-8, up to the bad byte when there is one
  std::optional<std::size_t> bad_at;  // where the unconvertible byte stands
  const char* reason = "";            // a part of why it is refused
};

TEST(TextEncodingTest, WorkedExamples) {
  const ConversionCase cases[] = {
      // Plain ASCII is the same in all three.
      {"ascii", TextEncoding::Latin1, "P1,E1;100\r\n", "P1,E1;100\r\n", std::nullopt},
      {"ascii", TextEncoding::Windows1252, "abc", "abc", std::nullopt},
      // Accented letters of Spanish names.
      {"n tilde", TextEncoding::Latin1,
       "Pe\xF1"
       "a",
       "Pe\xC3\xB1"
       "a",
       std::nullopt},
      {"e acute", TextEncoding::Windows1252, "Jos\xE9", "Jos\xC3\xA9", std::nullopt},
      {"y diaeresis, the last byte", TextEncoding::Latin1, "\xFF", "\xC3\xBF", std::nullopt},
      {"no-break space", TextEncoding::Latin1, "\xA0", "\xC2\xA0", std::nullopt},
      // Where the two differ: Windows-1252's typographic characters.
      {"euro sign", TextEncoding::Windows1252,
       "\x80"
       "5",
       "\xE2\x82\xAC"
       "5",
       std::nullopt},
      {"curly quotes", TextEncoding::Windows1252, "\x93x\x94", "\xE2\x80\x9Cx\xE2\x80\x9D", std::nullopt},
      {"S caron", TextEncoding::Windows1252, "\x8A", "\xC5\xA0", std::nullopt},
      {"Y diaeresis", TextEncoding::Windows1252, "\x9F", "\xC5\xB8", std::nullopt},
      // Refused: the bytes before the bad one are kept.
      {"undefined in Windows-1252", TextEncoding::Windows1252, "ab\x81z", "ab", 2, "0x81 is no character"},
      {"undefined 0x9D", TextEncoding::Windows1252, "\x9D", "", 0, "0x9D is no character"},
      {"a control code in Latin-1", TextEncoding::Latin1, "x\xE9\x80", "x\xC3\xA9", 2,
       "0x80 is a control code in Latin-1"},
      {"0x9F in Latin-1", TextEncoding::Latin1, "\x9F", "", 0, "--encoding windows-1252"},
  };
  for (const ConversionCase& c : cases) {
    std::string out;
    const auto bad = append_as_utf8(c.in, c.from, out);
    EXPECT_EQ(hex(out), hex(c.out)) << c.what << ": input " << hex(c.in);
    ASSERT_EQ(bad.has_value(), c.bad_at.has_value()) << c.what << ": input " << hex(c.in);
    if (bad) {
      EXPECT_EQ(bad->at, *c.bad_at) << c.what;
      EXPECT_NE(bad->reason.find(c.reason), std::string::npos)
          << c.what << ": expected '" << c.reason << "' in: " << bad->reason;
    }
  }
}

// The byte as iconv converts it from `encoding`; none when iconv refuses it.
std::optional<std::string> by_iconv(const char* encoding, unsigned char byte) {
  iconv_t cd = iconv_open("UTF-8", encoding);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    ADD_FAILURE() << "iconv has no " << encoding;
    return std::nullopt;
  }
  char in[1] = {static_cast<char>(byte)};
  char out[8] = {};
  char* in_at = in;
  char* out_at = out;
  std::size_t in_left = 1, out_left = sizeof out;
  const std::size_t done = iconv(cd, &in_at, &in_left, &out_at, &out_left);
  iconv_close(cd);
  if (done == static_cast<std::size_t>(-1)) return std::nullopt;
  return std::string(out, sizeof out - out_left);
}

TEST(TextEncodingTest, EveryByteConvertsAsIconvConvertsIt) {
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<unsigned char>(b);
    const std::string in(1, static_cast<char>(byte));
    std::string ours;
    const auto bad = append_as_utf8(in, TextEncoding::Windows1252, ours);
    const auto theirs = by_iconv("WINDOWS-1252", byte);
    EXPECT_EQ(!bad, theirs.has_value()) << "Windows-1252 byte " << hex(in);
    if (!bad && theirs) {
      EXPECT_EQ(hex(ours), hex(*theirs)) << "Windows-1252 byte " << hex(in);
    }

    // Latin-1's C1 control codes are refused on purpose; every other byte is iconv's.
    ours.clear();
    const auto latin_bad = append_as_utf8(in, TextEncoding::Latin1, ours);
    if (byte >= 0x80 && byte <= 0x9F) {
      EXPECT_TRUE(latin_bad) << "Latin-1 byte " << hex(in);
    } else {
      const auto latin = by_iconv("ISO-8859-1", byte);
      ASSERT_TRUE(latin) << hex(in);
      EXPECT_FALSE(latin_bad) << "Latin-1 byte " << hex(in);
      EXPECT_EQ(hex(ours), hex(*latin)) << "Latin-1 byte " << hex(in);
    }
  }
}

TEST(TextEncodingTest, NamesAreReadInAnyCase) {
  const std::pair<const char*, std::optional<TextEncoding>> cases[] = {
      {"utf-8", TextEncoding::Utf8},
      {"UTF-8", TextEncoding::Utf8},
      {"latin-1", TextEncoding::Latin1},
      {"ISO-8859-1", TextEncoding::Latin1},
      {"windows-1252", TextEncoding::Windows1252},
      {"CP1252", TextEncoding::Windows1252},
      {"latin-9", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(encoding_named(name), expected) << name;
}

struct DecimalCommaCase {
  const char* in;
  std::optional<std::string> out;  // none: refused as ambiguous
};

TEST(DecimalCommaTest, ReadsGroupedAndPlainAndRefusesWhatIsAmbiguous) {
  const DecimalCommaCase cases[] = {
      // Read: thousands '.' optional, decimal ',' optional.
      {"1.000,50", "1000.50"},
      {"1000,50", "1000.50"},
      {"-12.345.678,9", "-12345678.9"},
      {"+0,5", "+0.5"},
      {"123.456", "123456"},
      {"7", "7"},
      // Without ',' or '.' the column's own rules judge it.
      {"12a", "12a"},
      {"", ""},
      // Ambiguous or malformed: nothing guessed.
      {"1.5", std::nullopt},  // a decimal point, or 15 with a bad group?
      {"1.50", std::nullopt},
      {"1.0000", std::nullopt},
      {"1000.000,5", std::nullopt},  // a first group of four digits
      {"1,000.50", std::nullopt},    // the other convention
      {"1.000.00", std::nullopt},
      {"1,2,3", std::nullopt},
      {",5", std::nullopt},
      {"5,", std::nullopt},
      {".500", std::nullopt},
      {"1.000,", std::nullopt},
      {"1,5e3", std::nullopt},
      {" 1,5", std::nullopt},
      {"1..000", std::nullopt},
  };
  for (const DecimalCommaCase& c : cases) {
    const auto got = from_decimal_comma(c.in);
    EXPECT_EQ(got, c.out) << "input '" << c.in << "': expected " << c.out.value_or("(refused)") << ", got "
                          << got.value_or("(refused)");
  }
}

}  // namespace
}  // namespace zarvo::payroll
