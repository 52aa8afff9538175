#include "data/run_amount.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "records/number_rules.h"

namespace zarvo::payroll {
namespace {

// What merge held a text to before it had a faster way: read as a double
// by from_chars, the whole text, and that double rendered back to it.
bool rendered_back(const std::string& text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && run_amount(text, value);
}

TEST(RunAmountTest, AnAmountIsWhatARunPrintsAndNothingElse) {
  struct Case {
    const char* text;
    bool expected;
  };
  const Case cases[] = {
      // As a run prints them.
      {"1", true},
      {"2500", true},
      {"100000", true},
      {"100.1", true},
      {"0.0001", true},
      {"583.3333333333334", true},
      {"0.30000000000000004", true},
      {"999999999999999", true},
      {"12345678901234.5", true},
      // Not positive, not plain, not the shortest, or beyond a stored real.
      {"", false},
      {"0", false},
      {"-0", false},
      {"-5", false},
      {"+1", false},
      {"1e3", false},
      {"1E3", false},
      {"02500", false},
      {"00.5", false},
      {".5", false},
      {"2500.", false},
      {"2500.000", false},
      {"0.10", false},
      {"0.0", false},
      {"0.10000000000000001", false},
      {"583.33333333333337", false},
      {"1000000000000000", false},
      {"999999999999999.99", false},
      {"inf", false},
      {"nan", false},
      {"0x10", false},
      {" 1", false},
      {"1 ", false},
      {"1,5", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_run_amount(c.text), c.expected) << "text: \"" << c.text << "\"";
    EXPECT_EQ(rendered_back(c.text), c.expected) << "reference, text: \"" << c.text << "\"";
  }
}

// Texts near what a run prints: its renderings of many doubles, each also
// one digit longer, shorter, changed, or with a zero at either end.
std::vector<std::string> texts_near_amounts() {
  std::mt19937_64 random(20261225);
  std::uniform_real_distribution<double> unit(1.0, 10.0);
  std::uniform_int_distribution<int> exponent(-12, 15);
  std::uniform_int_distribution<int> digit(0, 9);
  std::vector<std::string> texts;
  for (int i = 0; i < 40000; ++i) {
    double value = unit(random) * std::pow(10.0, exponent(random));
    if (i % 4 == 1) value = std::round(value * 100) / 100;  // cents
    if (i % 4 == 2) value = std::round(value);
    const std::string text = render_real(value);
    texts.push_back(text);
    texts.push_back(text + "0");
    texts.push_back("0" + text);
    texts.push_back(text + std::to_string(digit(random)));
    texts.push_back(text.substr(0, text.size() - 1));
    std::string changed = text;
    const std::size_t at = changed.size() - 1 - static_cast<std::size_t>(i) % changed.size();
    if (changed[at] != '.') changed[at] = static_cast<char>('0' + (changed[at] - '0' + 1) % 10);
    texts.push_back(changed);
  }
  return texts;
}

TEST(RunAmountTest, TheTextAloneGivesTheAnswerOfItsDoubleRenderedBack) {
  std::size_t amounts = 0;
  for (const std::string& text : texts_near_amounts()) {
    const bool expected = rendered_back(text);
    amounts += expected ? 1 : 0;
    ASSERT_EQ(is_run_amount(text), expected) << "text: \"" << text << "\"";
  }
  // Both kinds were met: the texts printed and the ones no run prints.
  EXPECT_GT(amounts, 40000u);
  EXPECT_LT(amounts, 200000u);
}

}  // namespace
}  // namespace zarvo::payroll
