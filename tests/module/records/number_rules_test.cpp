// Number rules: real to long, text to number, the decimal division, the
// rounding to a whole unit and the rendering of numbers.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <iomanip>
#include <limits>
#include <sstream>
#include <string>

#include "records/number_rules.h"

namespace zarvo {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::int32_t kLongMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kLongMin = std::numeric_limits<std::int32_t>::min();

// All 17 digits, so that a value just off .5 shows as such in a failure.
std::string exact(double value) {
  std::ostringstream out;
  out << std::setprecision(17) << value;
  return out.str();
}

TEST(RealToLongTest, TruncatesTowardZeroAndHoldsToTheLongsRange) {
  struct Case {
    double value;
    std::int32_t expected;
  };
  const Case cases[] = {
      {30.9, 30},
      {-0.5, 0},
      {-30.9, -30},
      {0.0, 0},
      {2147483647.0, kLongMax},
      {2147483647.9, kLongMax},
      {2147483648.0, kLongMax},
      {1e300, kLongMax},
      {kInf, kLongMax},
      {-2147483648.0, kLongMin},
      {-2147483648.9, kLongMin},
      {-1e300, kLongMin},
      {-kInf, kLongMin},
      {kNaN, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(real_to_long(c.value), c.expected) << "real " << exact(c.value);
}

// A sign, digits and an optional fraction, blanks around; anything else is 0.
TEST(TextToNumberTest, PlainDecimalNumbersOnly) {
  struct Case {
    const char* text;
    double expected;
  };
  const Case cases[] = {
      {"12", 12},   {" 257 ", 257}, {"-3.5", -3.5}, {"+4", 4},    {".5", 0.5}, {"-.5", -0.5},
      {"7.", 7},    {"0.1", 0.1},   {"", 0},        {"   ", 0},   {"abc", 0},  {"1e3", 0},
      {"1 2", 0},   {"--1", 0},     {"+-1", 0},     {"0x10", 0},  {".", 0},    {"-", 0},
      {"1.2.3", 0}, {"inf", 0},     {"nan", 0},     {"12abc", 0}, {"\t12", 0},  // only blanks are taken off
  };
  for (const Case& c : cases) EXPECT_EQ(text_to_number(c.text), c.expected) << "text '" << c.text << "'";
}

TEST(DecimalDivideTest, QuotientAsARealAndZeroForZeroDivisor) {
  struct Case {
    std::int64_t dividend, divisor;
    double expected;
  };
  const Case cases[] = {
      {365, 30, 365.0 / 30.0}, {360, 30, 12}, {12, 0, 0},        {0, 0, 0},
      {-60, 30, -2},           {60, -30, -2}, {1, 3, 1.0 / 3.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decimal_divide(c.dividend, c.divisor), c.expected) << c.dividend << " / " << c.divisor;
  }
}

TEST(RoundWholeTest, HalvesGoAwayFromZero) {
  struct Case {
    double value;
    double expected;
  };
  const Case cases[] = {
      // halves, both signs
      {0.5, 1},
      {1.5, 2},
      {2.5, 3},
      {90.5, 91},
      {-0.5, -1},
      {-2.5, -3},
      {-90.5, -91},
      // not halves
      {0.4, 0},
      {0.6, 1},
      {0.05, 0},
      {-1.4, -1},
      {100, 100},
      {0, 0},
      // just off .5, beyond what 15 digits would hide
      {2.4999999, 2},
      {2.5000001, 3},
      {-2.4999999, -2},
      // large amounts
      {123456789012.5, 123456789013},
      {-123456789012.5, -123456789013},
      {12345678901234.5, 12345678901235},
      // From 1e14 up the 15 digits leave no fraction: the binary half
      // itself decides, and still goes away from zero.
      {100000000000000.5, 100000000000001},
      {999999999999998.5, 999999999999999},
      {-999999999999998.5, -999999999999999},
      {999999999999999.5, 1e15},
      {1e15 + 0.5, 1e15 + 1},
      {4503599627370495.5, 4503599627370496},
      {9007199254740992.0, 9007199254740992.0},
      // never a NaN or an infinity
      {kNaN, 0},
      {kInf, 0},
      {-kInf, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(round_whole(c.value), c.expected)
        << "round_whole(" << exact(c.value) << ") gives " << exact(round_whole(c.value));
  }
}

// The rounding works on the value's 15 significant digits: a product that
// reads as x.5 rounds up even though its binary value lies just below.
TEST(RoundWholeTest, ProductThatReadsAsHalfRoundsAsHalf) {
  struct Case {
    const char* what;
    double product;
    double half;  // what the product reads as
    double expected;
  };
  const Case cases[] = {
      // interest: balance 7240 at 15% for 30 of 360 days
      {"7240 * (15 / 100 / 360 * 30)", 7240 * (15.0 / 100 / 360 * 30), 90.5, 91},
      {"9050 * (15 / 100 / 360 * 24)", 9050 * (15.0 / 100 / 360 * 24), 90.5, 91},
      {"1.005 * 100", 1.005 * 100, 100.5, 101},
      {"-(1.005 * 100)", -(1.005 * 100), -100.5, -101},
      // 0.49999999999999994 is the real just below 0.5; to 15 digits it is 0.5
      {"0.49999999999999994", 0.49999999999999994, 0.5, 1},
  };
  for (const Case& c : cases) {
    // The fixture only shows something while the binary value is off the half.
    ASSERT_LT(std::fabs(c.product), std::fabs(c.half)) << c.what << " = " << exact(c.product);
    EXPECT_EQ(round_whole(c.product), c.expected)
        << c.what << " = " << exact(c.product) << " gives " << exact(round_whole(c.product));
  }
  EXPECT_EQ(round_whole(1.005 * 1000), 1005) << exact(1.005 * 1000);
}

TEST(RoundWholeTest, NoNegativeZero) {
  for (const double v : {-0.4, -0.0, -1e-300, -0.49}) {
    const double got = round_whole(v);
    EXPECT_EQ(got, 0) << exact(v);
    EXPECT_FALSE(std::signbit(got)) << "round_whole(" << exact(v) << ") is negative zero";
  }
}

// Payroll imports read plain decimals only: where the exponent form would be
// shorter the text still has every digit.
TEST(RenderTest, RealsArePlainDecimalsNeverAnExponent) {
  struct Case {
    double value;
    std::string expected;
  };
  for (const Case& c :
       std::vector<Case>{Case{1e5, "100000"}, Case{2e6, "2000000"}, Case{1e-4, "0.0001"},
                         Case{-1e-4, "-0.0001"}, Case{1.5e-7, "0.00000015"}, Case{1e15, "1000000000000000"},
                         Case{123456789012.34, "123456789012.34"}, Case{1e21, "1000000000000000000000"},
                         Case{1e300, "1" + std::string(300, '0')}, Case{-0.5, "-0.5"}, Case{0, "0"}}) {
    EXPECT_EQ(render_real(c.value), c.expected) << exact(c.value);
  }
  for (const double v : {5e-324, 1e-300, 1.7976931348623157e308, 2.5e-12, 9.999999999999999e22}) {
    const std::string text = render_real(v);
    EXPECT_EQ(text.find_first_of("eE"), std::string::npos) << exact(v) << " rendered as " << text;
    double back = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
    EXPECT_TRUE(ec == std::errc{} && end == text.data() + text.size() && back == v)
        << exact(v) << " rendered as " << text;
  }
}

TEST(RenderTest, ShortestRealThatReadsBackAndPlainLongs) {
  EXPECT_EQ(render_real(0.1), "0.1");
  EXPECT_EQ(render_real(100), "100");
  EXPECT_EQ(render_real(-2.5), "-2.5");
  for (const double v : {1.0 / 3, 82.1917808219178, 1e-7, 123456789012.34, 0.1 + 0.2}) {
    const std::string text = render_real(v);
    double back = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
    EXPECT_TRUE(ec == std::errc{} && end == text.data() + text.size()) << text;
    EXPECT_EQ(back, v) << exact(v) << " rendered as " << text;
  }
  EXPECT_EQ(render_long(-30), "-30");
  EXPECT_EQ(render_long(0), "0");
  EXPECT_EQ(render_long(kLongMin), "-2147483648");
}

TEST(FitsStoredRealTest, FiniteAndBelow1e15InMagnitude) {
  struct Case {
    double value;
    bool fits;
  };
  const Case cases[] = {
      {0.0, true},
      {-0.0, true},
      {5e-324, true},
      {1e14, true},
      {999999999999999.875, true},
      {-999999999999999.875, true},
      {1e15, false},
      {-1e15, false},
      {2.1e15, false},
      {1e300, false},
      {kInf, false},
      {-kInf, false},
      {kNaN, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fits_stored_real(c.value), c.fits) << exact(c.value) << ": expected " << c.fits;
}

}  // namespace
}  // namespace zarvo
