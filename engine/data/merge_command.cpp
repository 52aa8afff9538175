#include "zarvo/merge_command.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include <fmt/core.h>

#include "zarvo/commands.h"
#include "csv/csv_reader.h"
#include "output/entry_writer.h"
#include "zarvo/error.h"
#include "zarvo/interruption.h"
#include "text/message_text.h"
#include "records/number_rules.h"
#include "records/record_fields.h"
#include "records/records.h"
#include "csv/csv_values.h"
#include "data/merge_journal.h"
#include "run/payroll_run.h"
#include "store/store.h"

namespace zarvo::payroll {
namespace {

constexpr std::string_view kCsvHeader = "empleado,n_prestamo,concepto,valor";
// A JSON loan line longer than this is not one a run writes (a loan posts a
// handful of entries); refusing it keeps memory bounded.
constexpr std::size_t kMaxJsonLine = 1 << 20;

// One unit of an input in output order: a CSV entry row or a JSON loan.
struct Item {
  std::string key;   // N_PRESTAMO as stored
  std::string text;  // what goes out for it
  std::size_t line = 0;
};

[[noreturn]] void refuse(const std::string& file, std::size_t line, const std::string& why) {
  throw Error(ErrorKind::Refused,
              shown_value(file) + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + why);
}

// An amount as a run writes it: the entries posted are positive, within
// a stored real, and printed as render_real() prints them (the shortest
// plain decimal: no sign, no exponent, no leading or trailing zeros). So
// "02500", "2500.000", "-5", "0" or "1e3" cannot come from a run.
bool run_amount(std::string_view text, double value) {
  return value > 0 && fits_stored_real(value) && render_real(value) == text;
}

// The longest texts a run writes in an entry: keys and the concept code.
constexpr std::size_t kLongestKey = record_fields::kCodeBytes;
constexpr std::size_t kLongestConcept = kConceptBytes - 1;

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

class Input {
 public:
  explicit Input(std::string name) : name_(std::move(name)) {
    file_ = std::fopen(name_.c_str(), "rb");
    if (file_ == nullptr) refuse(name_, 0, std::string("cannot read it: ") + std::strerror(errno));
  }
  virtual ~Input() { std::fclose(file_); }
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  const std::string& name() const { return name_; }
  // The next item; none at the end. Throws zarvo::Error(Refused).
  virtual std::optional<Item> next() = 0;
  // Whether two items in a row with the same key are one loan (CSV rows)
  // rather than a loan written twice (JSON).
  virtual bool rows_per_loan() const = 0;

 protected:
  std::FILE* file() const { return file_; }
  // A read error is a refusal too: the input would otherwise look shorter.
  void check_read(std::size_t line) const {
    if (std::ferror(file_)) refuse(name_, line, std::string("cannot read it: ") + std::strerror(errno));
  }

 private:
  std::string name_;
  std::FILE* file_ = nullptr;
};

// A run's CSV output, record by record through libcsv.
class CsvInput final : public Input {
 public:
  explicit CsvInput(std::string name) : Input(std::move(name)), reader_(file()) {
    const auto header = read();
    if (!header || header->cells.size() != 4 || join(*header) != kCsvHeader)
      refuse(this->name(), header ? header->line : 1,
             "not the CSV output of zarvo run: the first line must be " + std::string(kCsvHeader));
    // No field of an entry row is longer than a run writes it.
    reader_.limit_fields({std::begin(kLimits), std::end(kLimits)}, kDefaultFieldLimit);
  }
  bool rows_per_loan() const override { return true; }

  std::optional<Item> next() override {
    const auto record = read();
    if (!record) return std::nullopt;
    if (record->cells.size() != 4)
      refuse(name(), record->line,
             "an entry row has " + std::to_string(record->cells.size()) + " fields, not the 4 of " +
                 std::string(kCsvHeader));
    if (!record->cut.empty()) {
      const CutCell& cut = record->cut.front();
      refuse(name(), record->line,
             std::string(kColumns[cut.field]) + " " + shown_cut(*record->cells[cut.field], cut.length) +
                 " is longer than the " + std::to_string(kLimits[cut.field]) + " bytes a run writes");
    }
    const std::string valor = record->cells[3].value_or("");
    double value = 0;
    const auto [end, error] = std::from_chars(valor.data(), valor.data() + valor.size(), value);
    if (error != std::errc() || end != valor.data() + valor.size() || !run_amount(valor, value))
      refuse(name(), record->line,
             "valor " + shown_value(valor) +
                 " is not an amount a run writes (positive, below 1e15, the shortest plain decimal: no "
                 "sign, exponent, or leading or trailing zeros)");
    Item item;
    item.key = record->cells[1].value_or("");
    item.line = record->line;
    // The quoting rule of the run's writer gives back the run's bytes.
    item.text = entry_csv_field(record->cells[0].value_or("")) + ',' + entry_csv_field(item.key) + ',' +
                entry_csv_field(record->cells[2].value_or("")) + ',' + valor + '\n';
    return item;
  }

 private:
  // A run ends every line of its CSV, the last included: a record without
  // its line end is a file cut short, maybe in the middle of an amount.
  std::optional<CsvRecord> read() {
    try {
      auto record = reader_.next();
      if (!record) check_read(0);
      if (record && !record->line_ended)
        refuse(name(), record->line, "the file ends inside a line: it is cut short");
      return record;
    } catch (const CsvFieldTooLong& e) {
      refuse(name(), e.line(),
             std::string(e.field() < 4 ? kColumns[e.field()] : "a field") + " " +
                 shown_cut(e.start(), e.limit() + kFieldSlack, true) + " is longer than the " +
                 std::to_string(e.limit()) + " bytes a run writes");
    } catch (const CsvError& e) {
      refuse(name(), e.line(), std::string("not valid CSV: ") + e.what());
    }
  }
  static constexpr const char* kColumns[] = {"empleado", "n_prestamo", "concepto", "valor"};
  static constexpr std::size_t kLimits[] = {kLongestKey, kLongestKey, kLongestConcept, kLongestNumberCell};
  static std::string join(const CsvRecord& record) {
    std::string text;
    for (const CsvCell& cell : record.cells) text.append(text.empty() ? "" : ",").append(cell.value_or(""));
    return text;
  }

  CsvReader reader_;
};

// A run's JSON output: "[", then one loan object a line, each but the last
// followed by a comma, then "]". A loan's line is copied as it is.
class JsonInput final : public Input {
 public:
  explicit JsonInput(std::string name) : Input(std::move(name)) {
    const auto first = read_line();
    if (first == "[]") {
      closed_ = true;
      expect_end();
    } else if (first != "[") {
      refuse(this->name(), 1,
             "not the JSON output of zarvo run: it starts with \"[\" alone on the first line");
    }
  }
  bool rows_per_loan() const override { return false; }

  std::optional<Item> next() override {
    if (closed_) return std::nullopt;
    auto text = read_line();
    if (!text) refuse(name(), line_ + 1, "the file ends before its closing \"]\": it is cut short");
    if (*text == "]") {
      if (more_) refuse(name(), line_, "a comma after the last loan: not the JSON output of zarvo run");
      closed_ = true;
      expect_end();
      return std::nullopt;
    }
    if (!more_ && line_ > 2) refuse(name(), line_, "a loan follows the last one without a comma");
    more_ = text->ends_with(',');
    if (more_) text->pop_back();
    Item item;
    item.line = line_;
    item.key = loan_of(*text);
    item.text = std::move(*text);
    return item;
  }

 private:
  // A line without its end; none at the end of the file.
  std::optional<std::string> read_line() {
    std::string text;
    int c;
    while ((c = std::getc(file())) != EOF && c != '\n') {
      if (text.size() == kMaxJsonLine) refuse(name(), line_ + 1, "a line longer than any loan a run writes");
      text += static_cast<char>(c);
    }
    check_read(line_ + 1);
    if (c == EOF && text.empty()) return std::nullopt;
    ++line_;
    return text;
  }

  // Nothing may follow the closing bracket.
  void expect_end() {
    if (read_line()) refuse(name(), line_, "text after the closing \"]\"");
  }

  // The N_PRESTAMO of a loan object, checked to have the run's fields.
  std::string loan_of(const std::string& text) const {
    const auto loan = nlohmann::json::parse(text, nullptr, false);
    const auto not_a_loan = [&] {
      refuse(name(), line_, "not a loan of zarvo run's JSON output (empleado, entries, n_prestamo)");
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
        refuse(name(), line_,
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
      refuse(name(), line_,
             "an amount a run does not write (positive, below 1e15, the shortest plain decimal: no "
             "sign, exponent, or leading or trailing zeros)");
    return loan["n_prestamo"].get<std::string>();
  }

  std::size_t line_ = 0;  // lines read
  bool more_ = false;     // the last loan line ended with a comma
  bool closed_ = false;   // the closing "]" was read
};

// The output side: the CSV header once, or the JSON array around the loans.
class MergedWriter {
 public:
  MergedWriter(OutputFormat format, std::FILE* out) : json_(format == OutputFormat::Json), out_(out) {
    write(json_ ? "[" : std::string(kCsvHeader) + "\n");
  }
  void item(const Item& item) {
    if (json_) write(first_ ? "\n" : ",\n");
    write(item.text);
    first_ = false;
  }
  void finish() {
    if (json_) write(first_ ? "]\n" : "\n]\n");
    if (std::fflush(out_) != 0 || std::ferror(out_) != 0)
      throw std::runtime_error(std::string("cannot write the output: ") + std::strerror(errno));
  }

 private:
  void write(std::string_view text) {
    if (std::fwrite(text.data(), 1, text.size(), out_) != text.size())
      throw std::runtime_error(std::string("cannot write the output: ") + std::strerror(errno));
  }
  bool json_;
  std::FILE* out_;
  bool first_ = true;
};

struct Head {
  std::unique_ptr<Input> input;
  std::optional<Item> item;  // the next item; none once the input ended
};

// Moves `head` on, refusing an input whose loans go backwards (or, in
// JSON, repeat).
void advance(Head& head) {
  std::optional<Item> next = head.input->next();
  if (next && head.item) {
    const Item& last = *head.item;
    const bool same_loan_again = next->key == last.key && !head.input->rows_per_loan();
    if (next->key < last.key || same_loan_again)
      refuse(head.input->name(), next->line,
             "loan " + shown_value(next->key) + " comes after loan " + shown_value(last.key) + " (line " +
                 std::to_string(last.line) + "): the loans are not in N_PRESTAMO order");
  }
  head.item = std::move(next);
}

// A signal ended the merge; the output file is removed by its owner.
Error interrupted_merge(int signal, bool to_file) {
  return Error::interrupted(signal, std::string("the merge was interrupted; the output is incomplete") +
                                        (to_file ? " and was not written" : ""));
}

}  // namespace

MergeCount merge_outputs(const std::vector<std::string>& inputs, OutputFormat format, std::FILE* out,
                         const std::atomic<int>* interrupted) {
  std::vector<Head> heads;
  for (const std::string& name : inputs) {
    Head head;
    if (format == OutputFormat::Json)
      head.input = std::make_unique<JsonInput>(name);
    else
      head.input = std::make_unique<CsvInput>(name);
    advance(head);
    heads.push_back(std::move(head));
  }
  MergedWriter writer(format, out);
  MergeCount count;
  for (;;) {
    if (interrupted != nullptr && interrupted->load() != 0) return count;
    // The input whose next loan sorts first; a loan is one shard's alone.
    Head* first = nullptr;
    for (Head& head : heads) {
      if (!head.item) continue;
      if (first != nullptr && head.item->key == first->item->key)
        refuse(head.input->name(), head.item->line,
               "loan " + shown_value(head.item->key) + " is also in " + shown_value(first->input->name()) +
                   ":" + std::to_string(first->item->line) + ": the inputs are not the shards of one run");
      if (first == nullptr || head.item->key < first->item->key) first = &head;
    }
    if (first == nullptr) break;
    // Every item of that loan, from that input, in the order written.
    const std::string loan = first->item->key;
    ++count.loans;
    do {
      writer.item(*first->item);
      ++count.entries;
      advance(*first);
    } while (first->item && first->item->key == loan && first->input->rows_per_loan());
  }
  writer.finish();
  return count;
}

MergeResult merge(const MergeOptions& options, std::FILE* out) {
  std::unique_ptr<OutputFile> file;
  const auto signal = [&] { return options.interrupted ? options.interrupted->load() : 0; };
  try {
    // The output replaces its file at the end: given one of the inputs, it
    // would take the place of a shard's output, which closing that shard needs.
    for (const std::string& input : options.inputs)
      if (!options.output.empty() && same_file(options.output, input))
        throw Error(ErrorKind::InvalidRequest, fmt::format("--output {} is the input {}; choose another file",
                                                           shown_value(options.output), shown_value(input)));
    if (!options.db.empty()) {
      std::unique_ptr<store::Connection> connection;
      try {
        connection = store::open(options.db, store::Access::read_only);
        require_schema(*connection);
      } catch (const std::exception& e) {
        throw Error(ErrorKind::CannotStart, printable(e.what()));
      }
      try {
        check_against_journal(*connection, options.inputs);
      } catch (Error& e) {
        if (e.kind() == ErrorKind::Refused) e.with_note("nothing was merged");
        throw;
      }
    }
    if (!options.output.empty()) file = std::make_unique<OutputFile>(options.output, options.db);
    std::FILE* to = file ? file->stream() : out;
    if (options.bom && options.format == OutputFormat::Csv) write_byte_order_mark(to);
    MergeResult result;
    result.count = merge_outputs(options.inputs, options.format, to, options.interrupted);
    if (signal() != 0) throw interrupted_merge(signal(), file != nullptr);
    if (file) file->commit();
    result.written_to_file = file != nullptr;
    return result;
  } catch (Error& e) {
    if (e.kind() == ErrorKind::Interrupted || e.kind() == ErrorKind::InvalidRequest ||
        e.kind() == ErrorKind::CannotStart || !e.notes().empty())
      throw;
    // A read the signal broke off is the interruption, not a bad input.
    if (signal() != 0) throw interrupted_merge(signal(), file != nullptr);
    // The message's values are escaped where it was made.
    e.with_note(std::string("the inputs cannot be merged; the output is incomplete") +
                (file ? " and was not written" : ""));
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    if (signal() != 0) throw interrupted_merge(signal(), file != nullptr);
    throw Error(ErrorKind::OutputFailed, printable(e.what()));
  }
}

}  // namespace zarvo::payroll
