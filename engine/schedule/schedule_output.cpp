#include "schedule/schedule_output.h"

#include <fmt/core.h>

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <vector>

#include "datalib/record_codec.h"
#include "run/amount_text.h"
#include "run/csv_values.h"
#include "run/entry_writer.h"
#include "message_text.h"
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
  constexpr double kWidth = 720, kHeight = 360, kLeft = 80, kRight = 20, kTop = 40, kBottom = 50;
  const double plot_w = kWidth - kLeft - kRight, plot_h = kHeight - kTop - kBottom;
  const std::size_t n = std::max<std::size_t>(schedule.lines.size(), 1);
  double top = 0;
  for (const ScheduleLine& line : schedule.lines)
    top =
        std::max({top, line.balance + line.installment, line.installment + line.interest + line.percentage});
  if (!(top > 0)) top = 1;
  const double step = plot_w / static_cast<double>(n);
  const auto y_of = [&](double value) { return kTop + plot_h - plot_h * std::max(value, 0.0) / top; };
  std::string svg = fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" viewBox=\"0 0 {0} {1}\" "
      "font-family=\"sans-serif\" font-size=\"11\">\n"
      "<rect width=\"{0}\" height=\"{1}\" fill=\"white\"/>\n"
      "<text x=\"{2}\" y=\"20\" font-size=\"14\">Loan {3}: balance and deductions by period</text>\n",
      kWidth, kHeight, kLeft, svg_text(schedule.loan));
  svg += fmt::format("<line x1=\"{0}\" y1=\"{1}\" x2=\"{0}\" y2=\"{2}\" stroke=\"black\"/>\n", kLeft, kTop,
                     kTop + plot_h);
  svg += fmt::format("<line x1=\"{0}\" y1=\"{1}\" x2=\"{2}\" y2=\"{1}\" stroke=\"black\"/>\n", kLeft,
                     kTop + plot_h, kLeft + plot_w);
  svg += fmt::format("<text x=\"{}\" y=\"{}\" text-anchor=\"end\">{}</text>\n", kLeft - 4, kTop + 4,
                     render_real(top));
  svg += fmt::format("<text x=\"{}\" y=\"{}\" text-anchor=\"end\">0</text>\n", kLeft - 4, kTop + plot_h + 4);
  std::string points;
  for (std::size_t i = 0; i < schedule.lines.size(); ++i) {
    const ScheduleLine& line = schedule.lines[i];
    const double x = kLeft + step * static_cast<double>(i);
    double base = 0;
    for (const auto& [amount, colour] :
         {std::pair{line.installment, "#4878b0"}, std::pair{line.interest, "#d08040"},
          std::pair{line.percentage, "#60a060"}}) {
      if (!(amount > 0)) continue;
      svg += fmt::format("<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\" fill=\"{}\"/>\n",
                         x + step * 0.15, y_of(base + amount), step * 0.7, y_of(base) - y_of(base + amount),
                         colour);
      base += amount;
    }
    points += fmt::format("{:.1f},{:.1f} ", x + step / 2, y_of(line.balance));
  }
  if (!points.empty())
    svg += "<polyline fill=\"none\" stroke=\"black\" stroke-width=\"2\" points=\"" + points + "\"/>\n";
  if (!schedule.lines.empty()) {
    svg += fmt::format("<text x=\"{}\" y=\"{}\">{}</text>\n", kLeft, kTop + plot_h + 16,
                       date_text(schedule.lines.front().period.cpr.F_Ini));
    svg += fmt::format("<text x=\"{}\" y=\"{}\" text-anchor=\"end\">{}</text>\n", kLeft + plot_w,
                       kTop + plot_h + 16, date_text(schedule.lines.back().period.cpr.F_Fin));
  }
  svg += fmt::format(
      "<text x=\"{0}\" y=\"{1}\">balance (line)</text>"
      "<text x=\"{2}\" y=\"{1}\" fill=\"#4878b0\">installment</text>"
      "<text x=\"{3}\" y=\"{1}\" fill=\"#d08040\">interest</text>"
      "<text x=\"{4}\" y=\"{1}\" fill=\"#60a060\">percentage charge</text>\n</svg>\n",
      kLeft, kHeight - 12, kLeft + 110, kLeft + 200, kLeft + 270);
  return svg;
}

}  // namespace zarvo::payroll
