// zarvo schedule --svg as a reader sees it: the chart drawn by the built
// program on every backend, its texts read back by xmllint (Debian
// libxml2-utils) and the picture rendered by a real browser, headless
// Chromium (Debian chromium), and looked at pixel by pixel.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/engine/schedule_csv.h"
#include "tests/support/fixture_store.h"
#include "tests/support/store_rows.h"
#include "tests/support/process.h"

namespace zarvo::testing {
namespace {

using store::test_support::TempDir;

// Two fortnights in the store on payroll type QUIN (15 days), and two
// loans: L1 of type T1 owes 1,000 in installments of 400 with 24 % a year
// interest and a 1 % charge on 1,200 lent; L2 of type T2, which has no
// interest or charge concept, owes 60,000 in installments of 500.
StoreRows chart_rows() {
  StoreRows rows = fortnights_of_february();
  rows.add(Table::CMP, {{"T2", "CUO", "", 0.0, "", 0.0}});
  FortnightLoan l2{"L2", "E2", "T2", 60000, 120};
  l2.rate = 0;
  l2.cuota = 500;
  l2.percent = 0;
  rows.add(Table::MSP, {FortnightLoan{"L1", "E1"}.row(), l2.row()});
  rows.add(Table::SALDO, {{"L1", "CUO", 1000.0}, {"L2", "CUO", 60000.0}});
  return rows;
}

// A schedule line as CSV gives it: what the chart must show.
struct Line {
  std::string period, from;
  bool generated;
  double deducted;  // installment + interest + percentage charge
  double balance;
};

std::vector<Line> csv_lines(const std::string& csv) {
  std::vector<Line> lines;
  for (const auto& f : schedule_csv_fields(csv))
    lines.push_back(
        {f[0], f[1], f[3] == "yes", std::stod(f[4]) + std::stod(f[5]) + std::stod(f[6]), std::stod(f[7])});
  return lines;
}

// The texts an XPath expression selects in `svg`, one per node.
std::vector<std::string> texts(const std::string& svg, const std::string& xpath) {
  const ProcessResult r = run_process("xmllint", {"--xpath", xpath, svg});
  std::vector<std::string> out;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

// The texts of the SVG group of class `group`.
std::vector<std::string> group_texts(const std::string& svg, const std::string& group) {
  return texts(svg, "//*[local-name()='g'][@class='" + group + "']/*[local-name()='text']/text()");
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : " | ") + item;
  return "[" + out + "]";
}

// Checks that the values of an axis's ticks run from 0 in equal round
// steps (1, 2 or 5 times a power of ten) to the first tick at or above
// `highest`, so that the data fill the axis.
void expect_round_ticks(const std::vector<std::string>& ticks, double highest, const std::string& axis) {
  std::vector<double> values;
  for (std::string tick : ticks) {
    tick.erase(std::remove(tick.begin(), tick.end(), ','), tick.end());
    values.push_back(std::stod(tick));
  }
  ASSERT_GE(values.size(), 3u) << axis << " ticks " << joined(ticks);
  EXPECT_EQ(values.front(), 0) << axis << " ticks " << joined(ticks);
  const double step = values[1] - values[0];
  for (std::size_t i = 1; i < values.size(); ++i)
    EXPECT_NEAR(values[i] - values[i - 1], step, step * 1e-9) << axis << " ticks " << joined(ticks);
  const double mantissa = step / std::pow(10.0, std::floor(std::log10(step)));
  EXPECT_TRUE(std::abs(mantissa - 1) < 1e-9 || std::abs(mantissa - 2) < 1e-9 || std::abs(mantissa - 5) < 1e-9)
      << axis << ": step " << step << " is not round, ticks " << joined(ticks);
  EXPECT_GE(values.back(), highest) << axis << " ticks " << joined(ticks);
  EXPECT_LT(values.back() - step, highest)
      << axis << ": an empty step at the top, ticks " << joined(ticks) << ", highest value " << highest;
}

// A screenshot as RGB pixels.
struct Picture {
  unsigned width = 0, height = 0;
  std::vector<unsigned char> rgb;

  // Pixels of exactly `colour` (0xRRGGBB) in the rectangle given.
  std::size_t count(std::uint32_t colour, unsigned x0, unsigned y0, unsigned x1, unsigned y1) const {
    std::size_t n = 0;
    for (unsigned y = y0; y < std::min(y1, height); ++y)
      for (unsigned x = x0; x < std::min(x1, width); ++x) {
        const unsigned char* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
        n += (static_cast<std::uint32_t>(p[0]) << 16 | p[1] << 8 | p[2]) == colour;
      }
    return n;
  }
  std::size_t count(std::uint32_t colour) const { return count(colour, 0, 0, width, height); }
  // Dark pixels (text, axes, the balance line) in the rectangle given.
  std::size_t dark(unsigned x0, unsigned y0, unsigned x1, unsigned y1) const {
    std::size_t n = 0;
    for (unsigned y = y0; y < std::min(y1, height); ++y)
      for (unsigned x = x0; x < std::min(x1, width); ++x) {
        const unsigned char* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
        n += p[0] < 100 && p[1] < 100 && p[2] < 100;
      }
    return n;
  }
};

bool read_png(const std::string& path, Picture& picture) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGB;
  picture.width = image.width;
  picture.height = image.height;
  picture.rgb.resize(PNG_IMAGE_SIZE(image));
  return png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr) != 0;
}

// The legend's names and the colour each is drawn in.
const std::map<std::string, std::uint32_t> kColours{{"installment", 0x4878b0},
                                                    {"interest", 0xd08040},
                                                    {"percentage charge", 0x60a060},
                                                    {"generated period (*)", 0xf2eee3}};

class ScheduleChartTest : public store::test_support::EveryBackend {};

TEST_P(ScheduleChartTest, AReaderFindsAxesPeriodsAndALegendOfWhatTheLoanHas) {
  if (run_process("xmllint", {"--version"}).status != 0)
    GTEST_SKIP() << "xmllint is not installed (Debian package libxml2-utils): the chart cannot be read back";
  const bool have_browser = run_process("chromium", {"--version"}).status == 0;
  struct Case {
    std::string name, loan, periods;
    std::string subtitle;
    std::vector<std::string> legend;
    std::size_t label_every;  // a period label under every k-th period
  };
  const Case cases[] = {
      // Interest and a charge; the store's two periods, then one generated.
      {"short loan, every charge",
       "L1",
       "12",
       "employee E1, payroll type QUIN, 3 periods from 2021-02-01 to 2021-03-15",
       {"balance", "installment", "interest", "percentage charge", "generated period (*)"},
       1},
      // Only the store's periods: nothing generated to mark.
      {"store periods only",
       "L1",
       "2",
       "employee E1, payroll type QUIN, 2 periods from 2021-02-01 to 2021-02-28",
       {"balance", "installment", "interest", "percentage charge"},
       1},
      // 120 small installments of a large balance: the bars need their own
      // axis, and the labels would crowd.
      {"long loan, installments only",
       "L2",
       "120",
       "employee E2, payroll type QUIN, 120 periods from 2021-02-01 to 2026-01-31",
       {"balance", "installment", "generated period (*)"},
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixtureStore store(GetParam(), chart_rows());
    TempDir dir;
    const std::string svg = dir.file("chart.svg");
    const ProcessResult r =
        run_zarvo({"schedule", "--db", store.db(), "--loan", c.loan, "--payroll-type", "QUIN", "--from",
                   "2021-02-1", "--periods", c.periods, "--format", "csv", "--svg", svg});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<Line> lines = csv_lines(r.out);
    ASSERT_FALSE(lines.empty()) << r.out;
    const ProcessResult parsed = run_process("xmllint", {"--noout", svg});
    ASSERT_EQ(parsed.status, 0) << "not well-formed:\n" << parsed.err;

    const auto subtitle = texts(svg, "//*[local-name()='text'][@class='subtitle']/text()");
    EXPECT_EQ(joined(subtitle), joined({c.subtitle}));
    EXPECT_EQ(joined(group_texts(svg, "legend")), joined(c.legend));

    // Each axis: its title, then its tick values.
    double highest_balance = 0, highest_deducted = 0;
    for (const Line& line : lines) {
      highest_balance = std::max(highest_balance, line.balance);
      highest_deducted = std::max(highest_deducted, line.deducted);
    }
    struct Axis {
      std::string group, title;
      double highest;
    };
    for (const Axis& axis :
         {Axis{"axis balance", "Balance owed after each period", highest_balance},
          Axis{"axis deducted", "Deducted each period: installment, interest and percentage charge",
               highest_deducted}}) {
      std::vector<std::string> found = group_texts(svg, axis.group);
      ASSERT_FALSE(found.empty()) << "no axis " << axis.group;
      EXPECT_EQ(found.front(), axis.title);
      expect_round_ticks({found.begin() + 1, found.end()}, axis.highest, axis.group);
    }

    std::vector<std::string> labels;
    for (std::size_t i = 0; i < lines.size(); i += c.label_every)
      labels.push_back(lines[i].generated ? lines[i].from + "*" : lines[i].period);
    EXPECT_EQ(joined(group_texts(svg, "periods")), joined(labels));

    if (!have_browser) continue;
    const auto size = texts(svg, "concat(/*/@width, ',', /*/@height)");
    ASSERT_EQ(size.size(), 1u);
    const std::string png = dir.file("chart.png");
    const ProcessResult shot =
        run_process("chromium", {"--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                                 "--force-device-scale-factor=1", "--user-data-dir=" + dir.file("profile"),
                                 "--window-size=" + size[0], "--screenshot=" + png, "file://" + svg});
    ASSERT_EQ(shot.status, 0) << shot.err;
    Picture picture;
    ASSERT_TRUE(read_png(png, picture)) << "no screenshot: " << shot.err;
    ASSERT_GT(picture.width, 100u);
    ASSERT_GT(picture.height, 100u);
    // Not blank: titles, axes and labels in dark ink, in the left margin
    // (the tick values) and along the bottom (the period labels).
    const unsigned w = picture.width, h = picture.height;
    EXPECT_GT(picture.dark(0, h / 8, w / 10, h * 7 / 8), 100u) << "no tick values in the left margin";
    EXPECT_GT(picture.dark(w / 10, h * 6 / 7, w, h), 50u) << "no period labels along the bottom";
    EXPECT_GT(picture.dark(0, 0, w, h / 10), 200u) << "no title";
    // The colour of each legend entry is drawn; no other's is.
    for (const auto& [name, colour] : kColours) {
      const bool listed = std::find(c.legend.begin(), c.legend.end(), name) != c.legend.end();
      const std::size_t pixels = picture.count(colour);
      // A swatch is 140 pixels; a charge may be too small to show in the bars.
      if (listed)
        EXPECT_GE(pixels, 100u) << name << " is in the legend but not drawn";
      else
        EXPECT_LT(pixels, 5u) << name << " is drawn but not in the legend";
    }
  }
  if (!have_browser)
    GTEST_SKIP() << "chromium is not installed (Debian package chromium): the chart's texts were checked, "
                    "its rendering was not";
}

INSTANTIATE_TEST_SUITE_P(Backends, ScheduleChartTest,
                         ::testing::ValuesIn(store::test_support::store_factories()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace zarvo::testing
