#include "data/merge_input.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <nlohmann/json.hpp>

#include "csv/csv_reader.h"
#include "csv/csv_values.h"
#include "data/line_reader.h"
#include "data/run_amount.h"
#include "output/entry_writer.h"
#include "records/record_fields.h"
#include "records/records.h"
#include "text/message_text.h"
#include "zarvo/error.h"
#include "zarvo/merge_command.h"

namespace zarvo::payroll {
namespace {

constexpr std::string_view kHeaderLine = "empleado,n_prestamo,concepto,valor\n";
constexpr std::string_view kMarkedHeaderLine =
    "\xEF\xBB\xBF"
    "empleado,n_prestamo,concepto,valor\n";
// A JSON loan line longer than this is not one a run writes (a loan posts a
// handful of entries); refusing it keeps memory bounded.
constexpr std::size_t kMaxJsonLine = 1 << 20;

// The longest texts a run writes in an entry: keys and the concept code.
constexpr std::size_t kLongestKey = record_fields::kCodeBytes;
constexpr std::size_t kLongestConcept = kConceptBytes - 1;

constexpr const char* kColumns[] = {"empleado", "n_prestamo", "concepto", "valor"};
constexpr std::size_t kLimits[] = {kLongestKey, kLongestKey, kLongestConcept, kLongestNumberCell};
// The longest entry row a run writes, without its line end.
constexpr std::size_t kLongestRow = kLimits[0] + kLimits[1] + kLimits[2] + kLimits[3] + 3;

// Whether every number of a JSON text is an amount a run writes, as it is
// written: json::parse keeps only the values, the SAX events keep the text.
class RunAmounts final : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool all() const { return all_; }
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t value) override { return note(std::to_string(value), double(value)); }
  bool number_unsigned(number_unsigned_t value) override {
    return note(std::to_string(value), double(value));
  }
  bool number_float(number_float_t value, const string_t& text) override { return note(text, value); }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool note(const std::string& text, double value) {
    all_ = all_ && run_amount(text, value);
    return true;
  }
  bool all_ = true;
};

// A run's CSV output. Rows as a run writes them are split at their commas
// here; from the first row written otherwise to the end of the file,
// libcsv parses every record, as it would have from the start.
class CsvInput final : public MergeInput {
 public:
  explicit CsvInput(std::string name) : MergeInput(std::move(name)), lines_(file()) {
    if (const auto header = lines_.line(kMarkedHeaderLine.size() - 1)) {
      if (*header == kHeaderLine || *header == kMarkedHeaderLine) return;
      lines_.give_back(header->size());
    }
    parse_from(1);
    const auto header = read();
    if (!header || header->cells.size() != 4 || join(*header) != kEntryCsvHeader)
      refuse_input(this->name(), header ? header->line : 1,
                   "not the CSV output of zarvo run: the first line must be " + std::string(kEntryCsvHeader));
    // No field of an entry row is longer than a run writes it.
    limit_fields();
  }
  bool rows_per_loan() const override { return true; }

  std::optional<MergeItem> next() override {
    if (!reader_) {
      while (const auto line = lines_.line(kLongestRow)) {
        if (*line == "\n") {  // a blank line holds no record
          ++line_;
          continue;
        }
        if (auto item = plain_row(*line)) {
          ++line_;
          return item;
        }
        lines_.give_back(line->size());
        break;
      }
      if (lines_.rest().empty() && !lines_.failed()) return std::nullopt;
      parse_from(line_);
      limit_fields();
    }
    return parsed_row();
  }

 private:
  // The row of `line` when a run's writer writes it so, byte for byte: four
  // fields within their bounds, none quoted or needing quotes, and an
  // amount as a run writes it.
  std::optional<MergeItem> plain_row(std::string_view line) const {
    const std::string_view row = line.substr(0, line.size() - 1);
    std::size_t commas[3];
    std::size_t count = 0;
    for (std::size_t i = 0; i < row.size(); ++i) {
      const char c = row[i];
      if (c == ',') {
        if (count == 3) return std::nullopt;
        commas[count++] = i;
      } else if (c == '"' || c == '\r') {
        return std::nullopt;
      }
    }
    if (count != 3) return std::nullopt;
    const std::string_view fields[] = {
        row.substr(0, commas[0]), row.substr(commas[0] + 1, commas[1] - commas[0] - 1),
        row.substr(commas[1] + 1, commas[2] - commas[1] - 1), row.substr(commas[2] + 1)};
    for (std::size_t f = 0; f < 4; ++f)
      if (fields[f].size() > kLimits[f]) return std::nullopt;
    if (!is_run_amount(fields[3])) return std::nullopt;
    return MergeItem{fields[1], line, line_};
  }

  // The CSV reader takes the file over at line `line`, with the bytes read
  // from there on.
  void parse_from(std::size_t line) {
    const std::string_view rest = lines_.rest();
    reader_.emplace(
        file(), CsvFormat{},
        CsvReadAhead{rest, line, lines_.failed() ? std::optional<int>(lines_.error()) : std::nullopt});
    lines_.take(rest.size());
  }
  void limit_fields() { reader_->limit_fields({std::begin(kLimits), std::end(kLimits)}, kDefaultFieldLimit); }

  std::optional<MergeItem> parsed_row() {
    const auto record = read();
    if (!record) return std::nullopt;
    if (record->cells.size() != 4)
      refuse_input(name(), record->line,
                   "an entry row has " + std::to_string(record->cells.size()) + " fields, not the 4 of " +
                       std::string(kEntryCsvHeader));
    if (!record->cut.empty()) {
      const CutCell& cut = record->cut.front();
      refuse_input(name(), record->line,
                   std::string(kColumns[cut.field]) + " " + shown_cut(*record->cells[cut.field], cut.length) +
                       " is longer than the " + std::to_string(kLimits[cut.field]) + " bytes a run writes");
    }
    const std::string valor = record->cells[3].value_or("");
    double value = 0;
    const auto [end, error] = std::from_chars(valor.data(), valor.data() + valor.size(), value);
    if (error != std::errc() || end != valor.data() + valor.size() || !run_amount(valor, value))
      refuse_input(name(), record->line,
                   "valor " + shown_value(valor) +
                       " is not an amount a run writes (positive, below 1e15, the shortest plain decimal: no "
                       "sign, exponent, or leading or trailing zeros)");
    key_ = record->cells[1].value_or("");
    // The quoting rule of the run's writer gives back the run's bytes.
    text_ = entry_csv_field(record->cells[0].value_or("")) + ',' + entry_csv_field(key_) + ',' +
            entry_csv_field(record->cells[2].value_or("")) + ',' + valor + '\n';
    return MergeItem{key_, text_, record->line};
  }

  // A run ends every line of its CSV, the last included: a record without
  // its line end is a file cut short, maybe in the middle of an amount.
  std::optional<CsvRecord> read() {
    try {
      auto record = reader_->next();
      if (!record) check_read();
      if (record && !record->line_ended)
        refuse_input(name(), record->line, "the file ends inside a line: it is cut short");
      return record;
    } catch (const CsvFieldTooLong& e) {
      refuse_input(name(), e.line(),
                   std::string(e.field() < 4 ? kColumns[e.field()] : "a field") + " " +
                       shown_cut(e.start(), e.limit() + kFieldSlack, true) + " is longer than the " +
                       std::to_string(e.limit()) + " bytes a run writes");
    } catch (const CsvError& e) {
      refuse_input(name(), e.line(), std::string("not valid CSV: ") + e.what());
    }
  }
  // A read error is a refusal too: the input would otherwise look shorter.
  void check_read() const {
    if (std::ferror(file())) refuse_input(name(), 0, std::string("cannot read it: ") + std::strerror(errno));
  }
  static std::string join(const CsvRecord& record) {
    std::string text;
    for (const CsvCell& cell : record.cells) text.append(text.empty() ? "" : ",").append(cell.value_or(""));
    return text;
  }

  LineReader lines_;
  std::size_t line_ = 2;             // the line lines_ is at
  std::optional<CsvReader> reader_;  // from the first row not split here on
  std::string key_;                  // of the last row parsed
  std::string text_;
};

// A JSON string as a run writes one whose bytes are printable ASCII: as
// they are, between quotes, none of them a quote or a backslash. Moves
// `at` past it and gives its bytes, when it is one of at most `longest`.
std::optional<std::string_view> plain_string(std::string_view text, std::size_t& at, std::size_t longest) {
  if (at >= text.size() || text[at] != '"') return std::nullopt;
  const std::size_t start = at + 1;
  for (std::size_t i = start; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"') {
      if (i - start > longest) return std::nullopt;
      at = i + 1;
      return text.substr(start, i - start);
    }
    if (c < 0x20 || c >= 0x80 || c == '\\') return std::nullopt;
  }
  return std::nullopt;
}

// Moves `at` past `word` when the text holds it there.
bool skip(std::string_view text, std::size_t& at, std::string_view word) {
  if (text.substr(at, word.size()) != word) return false;
  at += word.size();
  return true;
}

// The N_PRESTAMO of a loan line when it is written byte for byte as a
// run's writer writes it, printable ASCII texts within their bounds and
// amounts as a run writes them:
// {"empleado":"E","entries":[{"concepto":"C","valor":V},...],"n_prestamo":"K"}
std::optional<std::string_view> plain_loan(std::string_view text) {
  std::size_t at = 0;
  if (!skip(text, at, "{\"empleado\":") || !plain_string(text, at, kLongestKey) ||
      !skip(text, at, ",\"entries\":["))
    return std::nullopt;
  do {
    if (!skip(text, at, "{\"concepto\":") || !plain_string(text, at, kLongestConcept) ||
        !skip(text, at, ",\"valor\":"))
      return std::nullopt;
    const std::size_t end = text.find('}', at);
    if (end == std::string_view::npos || !is_run_amount(text.substr(at, end - at))) return std::nullopt;
    at = end + 1;
  } while (skip(text, at, ","));
  if (!skip(text, at, "],\"n_prestamo\":")) return std::nullopt;
  const auto key = plain_string(text, at, kLongestKey);
  if (!key || at + 1 != text.size() || text[at] != '}') return std::nullopt;
  return key;
}

// A run's JSON output: "[", then one loan object a line, each but the last
// followed by a comma, then "]". A loan's line is copied as it is.
class JsonInput final : public MergeInput {
 public:
  explicit JsonInput(std::string name) : MergeInput(std::move(name)), lines_(file()) {
    const auto first = read_line();
    if (first == "[]") {
      closed_ = true;
      expect_end();
    } else if (first != "[") {
      refuse_input(this->name(), 1,
                   "not the JSON output of zarvo run: it starts with \"[\" alone on the first line");
    }
  }
  bool rows_per_loan() const override { return false; }

  std::optional<MergeItem> next() override {
    if (closed_) return std::nullopt;
    auto text = read_line();
    if (!text) refuse_input(name(), line_ + 1, "the file ends before its closing \"]\": it is cut short");
    if (*text == "]") {
      if (more_) refuse_input(name(), line_, "a comma after the last loan: not the JSON output of zarvo run");
      closed_ = true;
      expect_end();
      return std::nullopt;
    }
    if (!more_ && line_ > 2) refuse_input(name(), line_, "a loan follows the last one without a comma");
    more_ = text->ends_with(',');
    if (more_) text->remove_suffix(1);
    if (const auto key = plain_loan(*text)) return MergeItem{*key, *text, line_};
    key_ = loan_of(std::string(*text));
    return MergeItem{key_, *text, line_};
  }

 private:
  // A line without its end; none at the end of the file.
  std::optional<std::string_view> read_line() {
    if (const auto line = lines_.line(kMaxJsonLine)) {
      ++line_;
      return line->substr(0, line->size() - 1);
    }
    const std::string_view rest = lines_.rest();
    if (rest.size() > kMaxJsonLine)
      refuse_input(name(), line_ + 1, "a line longer than any loan a run writes");
    if (lines_.failed())
      refuse_input(name(), line_ + 1, std::string("cannot read it: ") + std::strerror(lines_.error()));
    if (rest.empty()) return std::nullopt;
    lines_.take(rest.size());
    ++line_;
    return rest;
  }

  // Nothing may follow the closing bracket.
  void expect_end() {
    if (read_line()) refuse_input(name(), line_, "text after the closing \"]\"");
  }

  // The N_PRESTAMO of a loan object, checked to have the run's fields.
  std::string loan_of(const std::string& text) const {
    const auto loan = nlohmann::json::parse(text, nullptr, false);
    const auto not_a_loan = [&] {
      refuse_input(name(), line_, "not a loan of zarvo run's JSON output (empleado, entries, n_prestamo)");
    };
    if (!loan.is_object() || loan.size() != 3 || !loan.contains("empleado") ||
        !loan["empleado"].is_string() || !loan.contains("n_prestamo") || !loan["n_prestamo"].is_string() ||
        !loan.contains("entries") || !loan["entries"].is_array() || loan["entries"].empty())
      not_a_loan();
    for (const auto& entry : loan["entries"])
      if (!entry.is_object() || entry.size() != 2 || !entry.contains("concepto") ||
          !entry["concepto"].is_string() || !entry.contains("valor") || !entry["valor"].is_number())
        not_a_loan();
    const auto longer = [&](const std::string& field, const std::string& text, std::size_t limit) {
      if (text.size() > limit)
        refuse_input(name(), line_,
                     field + " " + shown_value(text) + " is longer than the " + std::to_string(limit) +
                         " bytes a run writes");
    };
    longer("empleado", loan["empleado"].get<std::string>(), kLongestKey);
    longer("n_prestamo", loan["n_prestamo"].get<std::string>(), kLongestKey);
    for (const auto& entry : loan["entries"])
      longer("concepto", entry["concepto"].get<std::string>(), kLongestConcept);
    // The only numbers of a loan are its amounts.
    RunAmounts amounts;
    nlohmann::json::sax_parse(text, &amounts);
    if (!amounts.all())
      refuse_input(name(), line_,
                   "an amount a run does not write (positive, below 1e15, the shortest plain decimal: no "
                   "sign, exponent, or leading or trailing zeros)");
    return loan["n_prestamo"].get<std::string>();
  }

  LineReader lines_;
  std::size_t line_ = 0;  // lines read
  bool more_ = false;     // the last loan line ended with a comma
  bool closed_ = false;   // the closing "]" was read
  std::string key_;       // of the last loan parsed in full
};

}  // namespace

void refuse_input(const std::string& file, std::size_t line, const std::string& why) {
  throw Error(ErrorKind::Refused,
              shown_value(file) + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + why);
}

MergeInput::MergeInput(std::string name) : name_(std::move(name)) {
  file_ = std::fopen(name_.c_str(), "rb");
  if (file_ == nullptr) refuse_input(name_, 0, std::string("cannot read it: ") + std::strerror(errno));
}

MergeInput::~MergeInput() { std::fclose(file_); }

std::unique_ptr<MergeInput> open_merge_input(const std::string& name, OutputFormat format) {
  if (format == OutputFormat::Json) return std::make_unique<JsonInput>(name);
  return std::make_unique<CsvInput>(name);
}

}  // namespace zarvo::payroll
