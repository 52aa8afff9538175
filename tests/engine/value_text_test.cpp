// The JSON string of a text (none for a text JSON cannot carry), the text
// of a stored key and the number of a stored count.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "csv/csv_values.h"
#include "output/json_text.h"

namespace zarvo::payroll {
namespace {

TEST(JsonText, QuotesValidUtf8AndRefusesAnythingElse) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"plain", "P0001", "\"P0001\""},
      {"empty", "", "\"\""},
      {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
      {"control character", std::string("a\nb\x01", 4), "\"a\\nb\\u0001\""},
      {"two-byte character", "A\xC3\xB1o", "\"A\xC3\xB1o\""},
      {"zero byte", std::string("a\0b", 3), "\"a\\u0000b\""},
      {"Latin-1 byte", "A\xF1o", std::nullopt},
      {"character cut short", "A\xC3", std::nullopt},
      {"overlong form", "\xC0\xAF", std::nullopt},
      {"surrogate", "\xED\xA0\x80", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> got = json_text(c.text);
    EXPECT_EQ(got, c.expected) << c.name << ": got " << got.value_or("(none)") << ", expected "
                               << c.expected.value_or("(none)");
  }
}

TEST(JsonAmount, PlainDecimalsAndNullForWhatIsNotFinite) {
  struct Case {
    double amount;
    const char* expected;
  };
  const Case cases[] = {
      {2500, "2500"},
      {62.4, "62.4"},
      {6571.428571428572, "6571.428571428572"},
      {-0.5, "-0.5"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(json_amount(c.amount), c.expected) << "amount " << c.amount;
}

TEST(TextOf, GivesATextOrAnIntegersDigitsAndEmptyForAnythingElse) {
  struct Case {
    const char* name;
    store::Value value;
    const char* expected;
  };
  const Case cases[] = {
      {"text", std::string("P0001 "), "P0001 "},
      {"empty text", std::string(), ""},
      {"integer", std::int64_t{42}, "42"},
      {"negative integer", std::int64_t{-7}, "-7"},
      {"NULL", std::monostate{}, ""},
      {"real", 1.5, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(text_of(c.value), c.expected) << c.name;
}

TEST(NumberOf, GivesAnIntegerOrARealsWholePartAndZeroForAnythingElse) {
  struct Case {
    const char* name;
    store::Value value;
    std::int64_t expected;
  };
  const Case cases[] = {
      {"integer", std::int64_t{42}, 42},
      {"beyond 32 bits", std::int64_t{5000000000}, 5000000000},
      {"real", 7.9, 7},
      {"negative real", -2.5, -2},
      {"text", std::string("12"), 0},
      {"NULL", std::monostate{}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(number_of(c.value), c.expected) << c.name;
}

}  // namespace
}  // namespace zarvo::payroll
