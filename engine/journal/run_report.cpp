#include "journal/run_report.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>

#include "zarvo/error.h"
#include "csv/csv_values.h"
#include "output/json_text.h"
#include "text/message_text.h"
#include "records/number_rules.h"
#include "store/store.h"

namespace zarvo::payroll {
namespace {

// Whether `text` is valid UTF-8 but for characters cut short where a
// shown value ends (at the end, before its closing quote or the "..."
// that marks a cut): a too long stored text is read cut at its limit plus
// one byte, and the cut may land inside a character of a text that is
// valid in the store. A message may quote such a value in its middle.
bool valid_but_for_cuts(std::string_view text) {
  bool cut = false;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80                    ? 1
                               : lead >= 0xC2 && lead < 0xE0  ? 2
                               : lead >= 0xE0 && lead < 0xF0  ? 3
                               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                              : 0;
    if (length == 0) return false;
    std::size_t have = 1;
    while (have < length && at + have < text.size() &&
           (static_cast<unsigned char>(text[at + have]) & 0xC0) == 0x80)
      ++have;
    if (have == length) {
      if (!valid_utf8(text.substr(at, length))) return false;
    } else {
      const std::string_view after = text.substr(at + have);
      if (!after.empty() && !after.starts_with("...") && !after.starts_with('\'')) return false;
      cut = true;
    }
    at += have;
  }
  return cut;
}

// A JSON string of `text`. One a read cut inside a character goes with its
// bytes escaped, as check --format json carries it; any other text that is
// not valid UTF-8 is refused: JSON would carry it altered (the entry
// writer refuses such values the same way).
std::string report_json_text(const std::string& text, std::string_view what) {
  if (const auto json = json_text(text)) return *json;
  if (valid_but_for_cuts(text)) return nlohmann::json(printable(text, text.size() + 1)).dump();
  // A value as a loan's problem names it is in quotes already.
  const bool quoted = text.size() >= 2 && text.front() == '\'' && text.back() == '\'';
  throw std::runtime_error(std::string(what) + " " + (quoted ? text : "'" + text + "'") +
                           " is not valid UTF-8 and JSON cannot carry it unchanged");
}

std::string json_number(std::size_t n) { return std::to_string(n); }

void write_text(std::FILE* out, const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size())
    throw std::runtime_error(std::string("cannot write the report: ") + std::strerror(errno));
}

}  // namespace

namespace {

// Whether `path` is the file (not a device) standard output writes to.
bool is_standard_output(const std::string& path) {
  struct stat target {
  }, out{};
  return ::stat(path.c_str(), &target) == 0 && ::fstat(STDOUT_FILENO, &out) == 0 && !S_ISCHR(out.st_mode) &&
         target.st_dev == out.st_dev && target.st_ino == out.st_ino;
}

// The report never shares a file with the entries.
const std::string& report_path(const std::string& path, const RunOptions& options) {
  if (path == "-") {
    struct stat named {
    }, out{};
    const bool output_is_stdout = ::stat(options.output.c_str(), &named) == 0 &&
                                  ::fstat(STDOUT_FILENO, &out) == 0 && named.st_dev == out.st_dev &&
                                  named.st_ino == out.st_ino;
    if (options.output.empty() || output_is_stdout)
      throw Error(ErrorKind::InvalidRequest,
                  "--report - and the entries would both go to standard output; give --output FILE");
    return path;
  }
  if (!options.output.empty() ? same_file(path, options.output) : is_standard_output(path))
    throw Error(ErrorKind::InvalidRequest,
                "--report " + shown_value(path) + " is the file the entries go to; choose another file");
  return path;
}

}  // namespace

RunReport::RunReport(const std::string& path, const RunOptions& options)
    : options_(options), file_(report_path(path, options), options.db, "--report") {}

void RunReport::loan(const LoanOutcome& outcome) {
  switch (outcome.status) {
    case LoanOutcome::Status::Rejected:
      rejected_.push_back({outcome.n_prestamo, outcome.empleado, outcome.field, outcome.value,
                           outcome.reason.empty() ? outcome.message : outcome.reason, std::nullopt});
      break;
    case LoanOutcome::Status::Failed:
      failed_.push_back(
          {outcome.n_prestamo, outcome.empleado, outcome.step, outcome.message, "", std::nullopt});
      break;
    case LoanOutcome::Status::Ran:
      if (!outcome.nothing_to_deduct.empty())
        nothing_.push_back(
            {outcome.n_prestamo, outcome.empleado, outcome.nothing_to_deduct, "", "", outcome.balance});
      break;
    case LoanOutcome::Status::Ended:
      break;
  }
}

void RunReport::write(const Ending& e) {
  const RunSummary& s = e.summary;
  std::string out = "{\n";
  const auto field = [&](std::string_view name, const std::string& json, bool last = false) {
    out += "  \"" + std::string(name) + "\": " + json + (last ? "\n" : ",\n");
  };
  field("period", report_json_text(options_.period, "period"));
  field("payroll_type", report_json_text(options_.payroll_type, "payroll type"));
  field("store", report_json_text(store::mask_secret(options_.db), "store"));
  field("version", report_json_text(ZARVO_VERSION, "version"));
  field("run_id", e.run_id ? std::to_string(*e.run_id) : "null");
  field("status", report_json_text(std::string(status_text(e.status)), "status"));
  field("exit_status", std::to_string(e.exit_status));
  field("started", report_json_text(e.started, "time"));
  field("ended", report_json_text(e.ended, "time"));
  field("seconds", json_amount(s.seconds > 0 ? s.seconds : e.seconds));
  field("error", e.error.empty() ? "null" : report_json_text(e.error, "message"));
  field("loans", "{\"run\": " + json_number(s.loans_run) +
                     ", \"nothing_to_deduct\": " + json_number(s.loans_nothing_to_deduct) +
                     ", \"rejected\": " + json_number(s.loans_rejected) +
                     ", \"failed\": " + json_number(s.loans_failed) +
                     ", \"ledger_failed\": " + json_number(s.loans_ledger_failed) + "}");
  field("entries", json_number(s.entries));
  field("totals", totals_json(s));
  field("output",
        "{\"file\": " +
            (options_.output.empty() ? std::string("null") : report_json_text(options_.output, "file")) +
            ", \"sha256\": " +
            (e.output_sha256.empty() ? "null" : report_json_text(e.output_sha256, "digest")) + "}");
  const auto list = [&](const std::vector<Listed>& items, auto&& each) {
    std::string json = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
      const Listed& l = items[i];
      json += i == 0 ? "\n    {" : ",\n    {";
      json += "\"n_prestamo\": " + report_json_text(l.n_prestamo, "loan") + ", \"empleado\": " +
              report_json_text(l.empleado, "employee of loan " + shown_value(l.n_prestamo));
      json += each(l);
      json += "}";
    }
    return json + (items.empty() ? "]" : "\n  ]");
  };
  const auto of = [](const Listed& l) { return "loan " + shown_value(l.n_prestamo); };
  field("rejected", list(rejected_, [&](const Listed& l) {
          return ", \"field\": " + report_json_text(l.a, "field of " + of(l)) +
                 ", \"value\": " + report_json_text(l.b, "value of " + of(l)) +
                 ", \"reason\": " + report_json_text(l.c, "reason of " + of(l));
        }));
  field("failed", list(failed_, [&](const Listed& l) {
          return ", \"step\": " + report_json_text(l.a, "step of " + of(l)) +
                 ", \"reason\": " + report_json_text(l.b, "reason of " + of(l));
        }));
  field("nothing_to_deduct", list(nothing_, [&](const Listed& l) {
          return ", \"reason\": " + report_json_text(l.a, "reason") +
                 ", \"balance\": " + (l.balance ? json_amount(*l.balance) : std::string("null"));
        }));
  std::string unfinished = "[";
  for (std::size_t i = 0; i < e.unfinished.size(); ++i)
    unfinished += (i == 0 ? "" : ", ") + report_json_text(e.unfinished[i], "loan");
  field("unfinished", unfinished + "]", true);
  out += "}\n";
  write_text(file_.stream(), out);
  file_.commit();
}

}  // namespace zarvo::payroll
