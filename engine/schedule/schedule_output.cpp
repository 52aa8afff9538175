#include "schedule/schedule_output.h"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <vector>

#include "datalib/record_codec.h"
#include "output/amount_text.h"
#include "csv/csv_values.h"
#include "output/entry_writer.h"
#include "text/message_text.h"
#include "records/number_rules.h"

namespace zarvo::payroll {
namespace {

std::string date_text(RecordDate date) {
  const store::Value value = datalib::date_value(date);
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  return {};
}

std::string json_text(std::string_view text, std::string_view what) {
  if (!valid_utf8(text))
    throw std::runtime_error(std::string(what) + " '" + printable(text, kShownValueBytes) +
                             "' is not valid UTF-8 and JSON cannot carry it unchanged; use --format csv");
  return nlohmann::json(std::string(text)).dump();
}

// How the schedule ended, in words; empty when it ran every period asked for.
std::string ending_of(const Schedule& schedule) {
  if (schedule.paid_off) return "paid off: the balance is 0 after the last period";
  return schedule.ended;
}

// The table a person reads: amounts with two decimals and thousands
// separators, the balance before the first period, what each period
// deducts in all, and the totals.
std::string table_text(const Schedule& schedule) {
  std::vector<std::vector<std::string>> rows{
      {"period", "from", "to", "installment", "interest", "percentage", "deducted", "balance"},
      {"opening", "", "", "", "", "", "", amount_for_people(schedule.opening_balance)}};
  bool any_generated = false;
  double installments = 0, interest = 0, percentages = 0, deducted = 0;
  for (const ScheduleLine& line : schedule.lines) {
    any_generated = any_generated || line.period.generated;
    const double period_deducted = line.installment + line.interest + line.percentage;
    installments += line.installment;
    interest += line.interest;
    percentages += line.percentage;
    deducted += period_deducted;
    rows.push_back({line.period.generated ? std::string("*") : shown_value(line.period.code),
                    date_text(line.period.cpr.F_Ini), date_text(line.period.cpr.F_Fin),
                    amount_for_people(line.installment), amount_for_people(line.interest),
                    amount_for_people(line.percentage), amount_for_people(period_deducted),
                    amount_for_people(line.balance)});
  }
  rows.push_back({"total", "", "", amount_for_people(installments), amount_for_people(interest),
                  amount_for_people(percentages), amount_for_people(deducted), ""});
  std::vector<std::size_t> widths(rows[0].size(), 0);
  for (const auto& row : rows)
    for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
  std::string text = fmt::format("loan {}, payroll type {}\n", shown_value(schedule.loan),
                                 shown_value(schedule.payroll_type));
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t c = 0; c < row.size(); ++c) {
      // Texts to the left, amounts to the right.
      line += c < 3 ? fmt::format("{:<{}}", row[c], widths[c]) : fmt::format("{:>{}}", row[c], widths[c]);
      line += c + 1 < row.size() ? "  " : "";
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    text += line + "\n";
  }
  if (any_generated) text += "* generated from the calendar: no such period in the store\n";
  if (const std::string ending = ending_of(schedule); !ending.empty()) text += ending + "\n";
  for (const std::string& note : schedule.notes) text += printable(note) + "\n";
  return text;
}

std::string csv_text(const Schedule& schedule) {
  std::string text = "period,from,to,generated,installment,interest,percentage,balance\n";
  for (const ScheduleLine& line : schedule.lines)
    text += fmt::format("{},{},{},{},{},{},{},{}\n", entry_csv_field(line.period.code),
                        date_text(line.period.cpr.F_Ini), date_text(line.period.cpr.F_Fin),
                        line.period.generated ? "yes" : "no", render_real(line.installment),
                        render_real(line.interest), render_real(line.percentage), render_real(line.balance));
  return text;
}

// Amounts go out as the same plain decimals as in CSV, not as the JSON
// library would print them.
std::string json_output(const Schedule& schedule) {
  std::string text = "{\"loan\":";
  text.append(json_text(schedule.loan, "N_PRESTAMO"))
      .append(",\"payroll_type\":")
      .append(json_text(schedule.payroll_type, "payroll type"))
      .append(",\"periods\":[");
  for (std::size_t i = 0; i < schedule.lines.size(); ++i) {
    const ScheduleLine& line = schedule.lines[i];
    text += (i > 0 ? "," : "");
    text.append("{\"period\":")
        .append(line.period.generated ? std::string("null") : json_text(line.period.code, "period"));
    text += fmt::format(",\"from\":\"{}\",\"to\":\"{}\",\"generated\":{}", date_text(line.period.cpr.F_Ini),
                        date_text(line.period.cpr.F_Fin), line.period.generated ? "true" : "false");
    text += fmt::format(",\"installment\":{},\"interest\":{},\"percentage\":{},\"balance\":{}}}",
                        render_real(line.installment), render_real(line.interest),
                        render_real(line.percentage), render_real(line.balance));
  }
  text.append("],\"paid_off\":").append(schedule.paid_off ? "true" : "false");
  const std::string ending = ending_of(schedule);
  text.append(",\"ended\":").append(ending.empty() ? std::string("null") : json_text(ending, "ending"));
  text += ",\"notes\":[";
  for (std::size_t i = 0; i < schedule.notes.size(); ++i)
    text.append(i > 0 ? "," : "").append(nlohmann::json(printable(schedule.notes[i])).dump());
  text += "]}\n";
  return text;
}

// Whether XML 1.0 can carry the code point `c` in a document: tab, line
// feed, carriage return and U+0020 to U+10FFFF but the surrogates and
// U+FFFE, U+FFFF.
bool xml_char(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// Text for an SVG element: shown as printable() shows it (valid UTF-8,
// control characters escaped), the markup characters as entities, and
// any character XML cannot carry as a backslash, "u" and its hex code, so
// that the chart stays a well-formed document whatever the loan number
// holds.
std::string svg_text(std::string_view text) {
  const std::string shown = printable(text, kShownValueBytes);
  std::string out;
  for (std::size_t at = 0; at < shown.size();) {
    const auto lead = static_cast<unsigned char>(shown[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? lead : lead & (0x3F >> (length - 1));
    for (std::size_t i = 1; i < length && at + i < shown.size(); ++i)
      c = (c << 6) | (static_cast<unsigned char>(shown[at + i]) & 0x3F);
    if (length == 1 && lead == '&') {
      out += "&amp;";
    } else if (length == 1 && lead == '<') {
      out += "&lt;";
    } else if (length == 1 && lead == '>') {
      out += "&gt;";
    } else if (length == 1 && lead == '"') {
      out += "&quot;";
    } else if (!xml_char(c)) {
      out += fmt::format("\\u{:04X}", static_cast<std::uint32_t>(c));
    } else {
      out.append(shown, at, length);
    }
    at += length;
  }
  return out;
}

// Where the chart's parts stand, in SVG units: a title and a legend, then
// two panels on one period axis, the balance above and the deductions
// below, each with a scale of its own, and the period labels under them.
struct ChartLayout {
  double width = 960, height = 580;
  double left = 90, right = 30;
  double balance_top = 110, deducted_top = 330, panel_height = 170;
  double plot_width() const { return width - left - right; }
  double labels_top() const { return deducted_top + panel_height; }
};

constexpr const char* kBalanceColour = "#202020";
constexpr const char* kGeneratedColour = "#f2eee3";

struct DeductionStyle {
  const char* name;  // in the legend
  const char* css;   // the bars' class
  const char* colour;
};
constexpr std::array<DeductionStyle, 3> kDeductions{{{"installment", "installment", "#4878b0"},
                                                     {"interest", "interest", "#d08040"},
                                                     {"percentage charge", "percentage", "#60a060"}}};

// An amount as drawn: a value that is not a finite number or not above
// zero stands at zero, so that nothing is drawn outside its panel.
double shown_amount(double value) { return std::isfinite(value) && value > 0 ? value : 0; }

std::array<double, 3> deduction_parts(const ScheduleLine& line) {
  return {shown_amount(line.installment), shown_amount(line.interest), shown_amount(line.percentage)};
}

// A scale from 0 to `top` in ticks `step` apart.
struct AxisScale {
  double step = 0.2;
  double top = 1;
  int decimals = 1;  // shown in the tick labels
};

// A scale that reaches `highest` in about five round steps: 1, 2 or 5
// times a power of ten. An axis with nothing above zero runs from 0 to 1.
AxisScale axis_scale(double highest) {
  if (!(highest > 0) || !std::isfinite(highest)) return {};
  const double rough = highest / 5;
  const double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
  const double fraction = rough / magnitude;
  const double step = (fraction <= 1 ? 1 : fraction <= 2 ? 2 : fraction <= 5 ? 5 : 10) * magnitude;
  AxisScale scale;
  scale.step = step;
  scale.top = std::ceil(highest / step - 1e-9) * step;
  scale.decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
  return scale;
}

// A tick value as a payroll person reads it: thousands separated by commas.
std::string tick_text(double value, int decimals) {
  std::string digits = fmt::format("{:.{}f}", value, decimals);
  const std::size_t point = std::min(digits.find('.'), digits.size());
  std::string out;
  for (std::size_t i = 0; i < point; ++i) {
    if (i > 0 && (point - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out + digits.substr(point);
}

// One panel's frame: its title, the gridlines and their values at each
// tick, and the axis lines.
std::string axis_svg(const ChartLayout& layout, double panel_top, const AxisScale& scale,
                     std::string_view name, std::string_view title) {
  std::string svg = fmt::format("<g class=\"axis {}\">\n", name);
  svg += fmt::format("<text class=\"axis-title\" x=\"{}\" y=\"{}\" font-size=\"12\">{}</text>\n", layout.left,
                     panel_top - 10, title);
  const auto ticks = static_cast<std::size_t>(std::llround(scale.top / scale.step));
  for (std::size_t t = 0; t <= ticks; ++t) {
    const double value = scale.step * static_cast<double>(t);
    const double y = panel_top + layout.panel_height - layout.panel_height * value / scale.top;
    svg += fmt::format("<line x1=\"{0}\" y1=\"{1:.1f}\" x2=\"{2}\" y2=\"{1:.1f}\" stroke=\"{3}\"/>",
                       layout.left, y, layout.left + layout.plot_width(), t == 0 ? "black" : "#d0d0d0");
    svg += fmt::format("<line x1=\"{0}\" y1=\"{1:.1f}\" x2=\"{2}\" y2=\"{1:.1f}\" stroke=\"black\"/>",
                       layout.left - 4, y, layout.left);
    svg += fmt::format("<text class=\"tick\" x=\"{}\" y=\"{:.1f}\" text-anchor=\"end\">{}</text>\n",
                       layout.left - 7, y + 4, tick_text(value, scale.decimals));
  }
  svg += fmt::format("<line x1=\"{0}\" y1=\"{1}\" x2=\"{0}\" y2=\"{2}\" stroke=\"black\"/>\n</g>\n",
                     layout.left, panel_top, panel_top + layout.panel_height);
  return svg;
}

// The legend: a swatch and a name for each thing the loan's chart shows.
std::string legend_svg(const ChartLayout& layout, const std::array<bool, 3>& has, bool any_generated,
                       bool any_line) {
  constexpr double kY = 68;
  std::string svg = "<g class=\"legend\">\n";
  double x = layout.left;
  const auto entry = [&](std::string swatch, std::string_view name) {
    svg += swatch;
    svg += fmt::format("<text x=\"{}\" y=\"{}\">{}</text>\n", x + 20, kY + 4, name);
    x += 30 + 6.5 * static_cast<double>(name.size());
  };
  if (any_line)
    entry(fmt::format("<line x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\" stroke=\"{}\" stroke-width=\"2\"/>", x,
                      kY, x + 14, kY, kBalanceColour),
          "balance");
  for (std::size_t k = 0; k < kDeductions.size(); ++k)
    if (has[k])
      entry(fmt::format("<rect x=\"{}\" y=\"{}\" width=\"14\" height=\"10\" fill=\"{}\"/>", x, kY - 5,
                        kDeductions[k].colour),
            kDeductions[k].name);
  if (any_generated)
    entry(fmt::format("<rect x=\"{}\" y=\"{}\" width=\"14\" height=\"10\" fill=\"{}\" stroke=\"#b0b0b0\"/>",
                      x, kY - 5, kGeneratedColour),
          "generated period (*)");
  return svg + "</g>\n";
}

// A label under each period: its code, or for a period generated from the
// calendar its first day and "*". When they would crowd, every k-th.
std::string period_labels_svg(const ChartLayout& layout, const Schedule& schedule, double step) {
  constexpr double kLabelSpacing = 16;  // the least room a slanted label needs
  const std::size_t n = schedule.lines.size();
  const auto room = static_cast<std::size_t>(std::max(1.0, layout.plot_width() / kLabelSpacing));
  const std::size_t every = std::max<std::size_t>(1, (n + room - 1) / room);
  std::string svg = "<g class=\"periods\">\n";
  for (std::size_t i = 0; i < n; i += every) {
    const SchedulePeriod& period = schedule.lines[i].period;
    const double x = layout.left + step * (static_cast<double>(i) + 0.5);
    const double y = layout.labels_top() + 14;
    const std::string label = period.generated ? date_text(period.cpr.F_Ini) + "*" : svg_text(period.code);
    svg += fmt::format("<line x1=\"{0:.1f}\" y1=\"{1}\" x2=\"{0:.1f}\" y2=\"{2}\" stroke=\"black\"/>", x,
                       layout.labels_top(), layout.labels_top() + 4);
    svg += fmt::format(
        "<text x=\"{0:.1f}\" y=\"{1}\" font-size=\"10\" text-anchor=\"end\" transform=\"rotate(-45 {0:.1f} "
        "{1})\">{2}</text>\n",
        x + 3, y, label);
  }
  return svg + "</g>\n";
}

}  // namespace

std::string schedule_text(const Schedule& schedule, ScheduleFormat format) {
  switch (format) {
    case ScheduleFormat::Csv:
      return csv_text(schedule);
    case ScheduleFormat::Json:
      return json_output(schedule);
    case ScheduleFormat::Table:
      break;
  }
  return table_text(schedule);
}

std::string schedule_svg(const Schedule& schedule) {
  const ChartLayout layout;
  const std::size_t n = std::max<std::size_t>(schedule.lines.size(), 1);
  const double step = layout.plot_width() / static_cast<double>(n);
  const auto x_of = [&](std::size_t i) { return layout.left + step * static_cast<double>(i); };
  bool any_generated = false;
  double top_balance = 0, top_deducted = 0;
  std::array<bool, 3> has{};  // installment, interest, percentage charge
  for (const ScheduleLine& line : schedule.lines) {
    any_generated = any_generated || line.period.generated;
    top_balance = std::max(top_balance, shown_amount(line.balance));
    const std::array<double, 3> parts = deduction_parts(line);
    double deducted = 0;
    for (std::size_t k = 0; k < parts.size(); ++k) {
      has[k] = has[k] || parts[k] > 0;
      deducted += parts[k];
    }
    top_deducted = std::max(top_deducted, deducted);
  }
  const AxisScale balance_scale = axis_scale(top_balance);
  const AxisScale deducted_scale = axis_scale(top_deducted);

  std::string svg = fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" viewBox=\"0 0 {0} {1}\" "
      "font-family=\"sans-serif\" font-size=\"11\">\n"
      "<rect width=\"{0}\" height=\"{1}\" fill=\"white\"/>\n"
      "<text x=\"{2}\" y=\"24\" font-size=\"16\" font-weight=\"bold\">Loan {3}: balance and deductions by "
      "period</text>\n",
      layout.width, layout.height, layout.left, svg_text(schedule.loan));
  std::string subtitle =
      "employee " + svg_text(schedule.employee) + ", payroll type " + svg_text(schedule.payroll_type);
  if (!schedule.lines.empty())
    subtitle += fmt::format(", {} {} from {} to {}", schedule.lines.size(),
                            schedule.lines.size() == 1 ? "period" : "periods",
                            date_text(schedule.lines.front().period.cpr.F_Ini),
                            date_text(schedule.lines.back().period.cpr.F_Fin));
  svg += fmt::format("<text class=\"subtitle\" x=\"{}\" y=\"44\" font-size=\"12\">{}</text>\n", layout.left,
                     subtitle);
  svg += legend_svg(layout, has, any_generated && !schedule.lines.empty(), !schedule.lines.empty());

  // Generated periods are shaded in both panels, behind everything else.
  for (std::size_t i = 0; i < schedule.lines.size(); ++i) {
    if (!schedule.lines[i].period.generated) continue;
    for (const double panel_top : {layout.balance_top, layout.deducted_top})
      svg += fmt::format(
          "<rect class=\"generated\" x=\"{:.1f}\" y=\"{}\" width=\"{:.1f}\" height=\"{}\" fill=\"{}\"/>\n",
          x_of(i), panel_top, step, layout.panel_height, kGeneratedColour);
  }
  svg += axis_svg(layout, layout.balance_top, balance_scale, "balance", "Balance owed after each period");
  svg += axis_svg(layout, layout.deducted_top, deducted_scale, "deducted",
                  "Deducted each period: installment, interest and percentage charge");

  const auto y_in = [&](double panel_top, const AxisScale& scale, double value) {
    return panel_top + layout.panel_height - layout.panel_height * std::clamp(value / scale.top, 0.0, 1.0);
  };
  std::string points, markers;
  for (std::size_t i = 0; i < schedule.lines.size(); ++i) {
    const ScheduleLine& line = schedule.lines[i];
    const std::array<double, 3> parts = deduction_parts(line);
    double base = 0;
    for (std::size_t k = 0; k < parts.size(); ++k) {
      if (!(parts[k] > 0)) continue;
      const double y_top = y_in(layout.deducted_top, deducted_scale, base + parts[k]);
      const double y_base = y_in(layout.deducted_top, deducted_scale, base);
      svg += fmt::format(
          "<rect class=\"bar {}\" x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\" "
          "fill=\"{}\"/>\n",
          kDeductions[k].css, x_of(i) + step * 0.15, y_top, step * 0.7, y_base - y_top,
          kDeductions[k].colour);
      base += parts[k];
    }
    const double x = x_of(i) + step / 2;
    const double y = y_in(layout.balance_top, balance_scale, shown_amount(line.balance));
    points += fmt::format("{:.1f},{:.1f} ", x, y);
    markers +=
        fmt::format("<circle cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"2.5\" fill=\"{}\"/>", x, y, kBalanceColour);
  }
  if (!points.empty()) {
    svg += fmt::format(
        "<polyline class=\"balance\" fill=\"none\" stroke=\"{}\" stroke-width=\"2\" points=\"{}\"/>\n",
        kBalanceColour, points);
    svg += markers + "\n";
  }
  svg += period_labels_svg(layout, schedule, step);
  if (any_generated)
    svg += fmt::format(
        "<text class=\"note\" x=\"{}\" y=\"{}\">* generated from the calendar: no such period "
        "in the store</text>\n",
        layout.left, layout.height - 10);
  svg += "</svg>\n";
  return svg;
}

}  // namespace zarvo::payroll
