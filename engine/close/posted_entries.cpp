#include "close/posted_entries.h"

#include <openssl/evp.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>

#include "csv/csv_reader.h"
#include "text/message_text.h"
#include "store/schema.h"

namespace zarvo::payroll {
namespace {

// The longest text of an amount as a run writes it (the shortest digits
// that read back, never an exponent, below 1e15) with room to spare.
constexpr std::size_t kLongestAmount = 40;

std::size_t longest_value() {
  const auto limit = [](std::string_view column) {
    return store::schema_of(store::Table::MSP)
        .columns[store::column_index(store::Table::MSP, column)]
        .max_bytes;
  };
  return std::max({limit("N_PRESTAMO"), limit("EMPLEADO"), kConceptBytes, kLongestAmount});
}

// Watches the bytes of a CSV or JSON entries file as they are read and
// says when a field grows past the bound: a quoted CSV field or a JSON
// string is counted as written, quotes and escapes included; outside a
// string, JSON counts the run of bytes of one number or word. The file's
// first byte that is not a blank tells the form ('[': JSON).
class FieldBound {
 public:
  explicit FieldBound(std::size_t most) : most_(most) {}

  // False, with where() set, when `byte` makes a field too long.
  bool take(unsigned char byte) {
    if (form_ == Form::unknown) {
      if (byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n') return count_line(byte);
      form_ = byte == '[' ? Form::json : Form::csv;
    }
    return form_ == Form::csv ? take_csv(byte) : take_json(byte);
  }
  std::size_t line() const { return line_; }

 private:
  enum class Form { unknown, csv, json };

  bool count_line(unsigned char byte) {
    if (byte == '\n') ++line_;
    return true;
  }
  bool grow() { return ++field_ <= most_; }

  bool take_csv(unsigned char byte) {
    if (byte == '"') in_quotes_ = !in_quotes_;
    if (!in_quotes_ && (byte == ',' || byte == '\n')) {
      field_ = 0;
      return count_line(byte);
    }
    count_line(byte);
    return byte == '\r' && !in_quotes_ ? true : grow();
  }

  bool take_json(unsigned char byte) {
    if (in_string_) {
      if (escaped_)
        escaped_ = false;
      else if (byte == '\\')
        escaped_ = true;
      else if (byte == '"')
        in_string_ = false;
      return grow();
    }
    switch (byte) {
      case '"':
        in_string_ = true;
        field_ = 0;
        return grow();
      case '{':
      case '}':
      case '[':
      case ']':
      case ',':
      case ':':
      case ' ':
      case '\t':
      case '\r':
      case '\n':
        field_ = 0;
        return count_line(byte);
      default:
        return grow();
    }
  }

  std::size_t most_;
  Form form_ = Form::unknown;
  std::size_t field_ = 0;  // bytes of the field being read
  std::size_t line_ = 1;
  bool in_quotes_ = false, in_string_ = false, escaped_ = false;
};

}  // namespace

std::size_t longest_entries_field() { return 6 * longest_value() + 2; }

struct EntriesFile::Source {
  struct CloseFile {
    void operator()(FILE* file) const { std::fclose(file); }
  };
  struct FreeDigest {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };

  std::unique_ptr<FILE, CloseFile> raw;      // the file itself
  std::unique_ptr<FILE, CloseFile> watched;  // what the parsers read: raw, through read()
  std::unique_ptr<EVP_MD_CTX, FreeDigest> digest{EVP_MD_CTX_new()};
  FieldBound bound{longest_entries_field()};
  std::size_t bytes = 0;
  std::optional<std::size_t> too_long_at;  // the line where a field passed the bound
  int read_error = 0;

  // Reads from raw, hashing and watching what it hands over; -1 (errno
  // set) for a failed read or a field too long, which the parsers then
  // meet as a failed read.
  static ssize_t read(void* cookie, char* buffer, size_t size) {
    auto* self = static_cast<Source*>(cookie);
    if (self->too_long_at) {
      errno = EFBIG;
      return -1;
    }
    // One read(2), so that a pipe's bytes are handed on as they come and a
    // signal ends the wait (no SA_RESTART); a failed read is not tried again.
    const ssize_t read = self->read_error != 0 ? -1 : ::read(::fileno(self->raw.get()), buffer, size);
    if (read < 0) {
      if (self->read_error == 0) self->read_error = errno;
      errno = self->read_error;
      return -1;
    }
    const auto got = static_cast<std::size_t>(read);
    self->hash(buffer, got);
    for (std::size_t i = 0; i < got; ++i)
      if (!self->bound.take(static_cast<unsigned char>(buffer[i]))) {
        self->too_long_at = self->bound.line();
        errno = EFBIG;
        return -1;
      }
    return static_cast<ssize_t>(got);
  }

  void hash(const char* data, std::size_t size) {
    bytes += size;
    if (size > 0 && EVP_DigestUpdate(digest.get(), data, size) != 1)
      throw entries_file_error("the SHA-256 of the entries file cannot be worked out");
  }
};

namespace {

std::string hex_of(const unsigned char* digest, unsigned int size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

// An amount as the writers print it: a plain decimal that reads back whole.
double amount_of(const std::string& text, const std::string& where) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
    throw entries_file_error(where + ": amount " + shown_value(text) + " is not a finite number");
  return value;
}

// Gathers the entries of one loan after another and hands each loan over
// when the next begins (and the last at the end). A loan that does not
// sort after the one before is not how a run writes its output.
class LoanGatherer {
 public:
  explicit LoanGatherer(const std::function<void(PostedLoan&&)>& each) : each_(each) {}

  void add(const std::string& empleado, const std::string& loan, const std::string& concepto, double valor,
           const std::string& where) {
    if (!current_ || current_->n_prestamo != loan) {
      if (started_ && !(last_ < loan))
        throw entries_file_error(where + ": loan " + shown_value(loan) + " comes after loan " +
                                 shown_value(last_) + ": a run writes each loan once, in N_PRESTAMO order");
      hand_over();
      current_ = PostedLoan{loan, empleado, {}};
      last_ = loan;
      started_ = true;
    }
    if (concepto.size() >= kConceptBytes)
      throw entries_file_error(where + ": concept " + shown_value(concepto) +
                               " is longer than a concept code");
    TabNEntry entry;
    entry.Concepto = concepto;
    entry.Valor = valor;
    current_->entries.push_back(entry);
  }

  void finish() { hand_over(); }

 private:
  void hand_over() {
    if (!current_) return;
    PostedLoan loan = std::move(*current_);
    current_.reset();
    each_(std::move(loan));
  }

  const std::function<void(PostedLoan&&)>& each_;
  std::optional<PostedLoan> current_;
  std::string last_;  // the key of the loan begun last
  bool started_ = false;
};

void read_csv(FILE* in, LoanGatherer& gatherer) {
  CsvReader reader(in);
  const auto header = reader.next();
  const std::vector<CsvCell> expected{"empleado", "n_prestamo", "concepto", "valor"};
  if (!header || header->cells != expected)
    throw entries_file_error(
        "the entries file is not a run's output: its first line is not "
        "empleado,n_prestamo,concepto,valor");
  while (const auto record = reader.next()) {
    const std::string where = "line " + std::to_string(record->line);
    if (record->cells.size() != 4) throw entries_file_error(where + ": not four fields");
    const auto cell = [&](std::size_t i) { return record->cells[i].value_or(""); };
    gatherer.add(cell(0), cell(1), cell(2), amount_of(cell(3), where), where);
  }
  gatherer.finish();
}

// The JSON form, [{"empleado":..,"entries":[{"concepto":..,"valor":..}],
// "n_prestamo":..}, ...], read as it streams by: one loan's object is
// gathered at a time, keys in any order, other keys passed over.
class JsonLoans final : public nlohmann::json::json_sax_t {
 public:
  explicit JsonLoans(LoanGatherer& gatherer) : gatherer_(gatherer) {}

  bool null() override { return scalar(Scalar::other); }
  bool boolean(bool) override { return scalar(Scalar::other); }
  bool number_integer(number_integer_t value) override { return number(static_cast<double>(value)); }
  bool number_unsigned(number_unsigned_t value) override { return number(static_cast<double>(value)); }
  bool number_float(number_float_t value, const string_t&) override { return number(value); }
  bool string(string_t& value) override {
    text_ = value;
    return scalar(Scalar::text);
  }
  bool binary(binary_t&) override { return scalar(Scalar::other); }

  bool start_object(std::size_t) override {
    if (skipping_ > 0) return ++skipping_ > 0;
    if (at_ == At::loans) {
      at_ = At::loan;
      loan_ = Loan{};
      return true;
    }
    if (at_ == At::entries) {
      at_ = At::entry;
      entry_ = Entry{};
      return true;
    }
    if (at_ == At::key_value) return skip();
    throw not_output("a loan or an entry is not an object");
  }
  bool end_object() override {
    if (skipping_ > 0) return end_skip();
    if (at_ == At::entry) {
      if (!entry_.concepto || !entry_.valor) throw not_output("an entry lacks its concepto or valor");
      loan_.entries.push_back({std::move(*entry_.concepto), *entry_.valor});
      at_ = At::entries;
      return true;
    }
    // The end of a loan.
    if (!loan_.n_prestamo || !loan_.empleado || !loan_.has_entries)
      throw not_output("a loan lacks its empleado, entries or n_prestamo");
    const std::string where = "loan " + shown_value(*loan_.n_prestamo);
    for (const auto& [concepto, valor] : loan_.entries)
      gatherer_.add(*loan_.empleado, *loan_.n_prestamo, concepto, valor, where);
    at_ = At::loans;
    return true;
  }
  bool start_array(std::size_t) override {
    if (skipping_ > 0) return ++skipping_ > 0;
    if (at_ == At::start) {
      at_ = At::loans;
      return true;
    }
    if (at_ == At::key_value && in_loan_ && key_ == "entries") {
      at_ = At::entries;
      loan_.has_entries = true;
      return true;
    }
    if (at_ == At::key_value) return skip();
    throw not_output(at_ == At::start ? "not a JSON array" : "a loan is not an object");
  }
  bool end_array() override {
    if (skipping_ > 0) return end_skip();
    if (at_ == At::entries) {
      at_ = At::loan;
      return true;
    }
    at_ = At::done;
    return true;
  }
  bool key(string_t& name) override {
    if (skipping_ > 0) return true;
    in_loan_ = at_ == At::loan;
    key_ = name;
    at_ = At::key_value;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    throw entries_file_error(std::string("the entries file is not a run's JSON output: ") + e.what());
  }

 private:
  enum class At { start, loans, loan, entries, entry, key_value, done };
  enum class Scalar { text, number, other };
  struct Loan {
    std::optional<std::string> empleado, n_prestamo;
    bool has_entries = false;
    std::vector<std::pair<std::string, double>> entries;
  };
  struct Entry {
    std::optional<std::string> concepto;
    std::optional<double> valor;
  };

  static Error not_output(const std::string& why) {
    return entries_file_error("the entries file is not a run's JSON output: " + why);
  }

  bool number(double value) {
    number_ = value;
    return scalar(Scalar::number);
  }

  // A value of a key, or one standing where only a loan or an entry may.
  bool scalar(Scalar kind) {
    if (skipping_ > 0) return true;
    if (at_ == At::start) throw not_output("not a JSON array");
    if (at_ != At::key_value) throw not_output("a loan or an entry is not an object");
    back_from_value();
    const auto text = [&](std::optional<std::string>& into, const char* what) {
      if (kind != Scalar::text) throw not_output(std::string(what) + " is not a text");
      into = text_;
    };
    if (in_loan_) {
      if (key_ == "empleado") text(loan_.empleado, "an empleado");
      if (key_ == "n_prestamo") text(loan_.n_prestamo, "an n_prestamo");
      if (key_ == "entries") throw not_output("entries is not a list");
    } else {
      if (key_ == "concepto") text(entry_.concepto, "a concepto");
      if (key_ == "valor") {
        if (kind != Scalar::number) {
          const std::string loan = loan_.n_prestamo ? *loan_.n_prestamo : std::string("of the file");
          throw entries_file_error("loan " + shown_value(loan) + ": an amount is not a number");
        }
        entry_.valor = number_;
      }
    }
    return true;
  }
  void back_from_value() { at_ = in_loan_ ? At::loan : At::entry; }
  // A nested value of a key no run writes: passed over whole.
  bool skip() {
    back_from_value();
    skipping_ = 1;
    return true;
  }
  bool end_skip() {
    --skipping_;
    return true;
  }

  LoanGatherer& gatherer_;
  At at_ = At::start;
  bool in_loan_ = false;
  std::string key_;
  std::string text_;
  double number_ = 0;
  Loan loan_;
  Entry entry_;
  int skipping_ = 0;
};

void read_json(FILE* in, LoanGatherer& gatherer) {
  JsonLoans loans(gatherer);
  nlohmann::json::sax_parse(in, &loans);
  gatherer.finish();
}

}  // namespace

EntriesFile::EntriesFile(const std::string& path) : path_(path), source_(std::make_unique<Source>()) {
  const auto refused = [&](int error) {
    return entries_file_error("cannot read the entries file " + shown_value(path) + ": " +
                              std::strerror(error));
  };
  source_->raw.reset(std::fopen(path.c_str(), "rb"));
  if (!source_->raw) throw refused(errno);
  // A folder opens, but is no file to read.
  struct stat status {};
  if (::fstat(::fileno(source_->raw.get()), &status) == 0 && S_ISDIR(status.st_mode)) throw refused(EISDIR);
  if (!source_->digest || EVP_DigestInit_ex(source_->digest.get(), EVP_sha256(), nullptr) != 1)
    throw entries_file_error("the SHA-256 of the entries file cannot be worked out");
  cookie_io_functions_t functions{&Source::read, nullptr, nullptr, nullptr};
  source_->watched.reset(::fopencookie(source_.get(), "r", functions));
  if (!source_->watched) throw refused(errno);
}

EntriesFile::~EntriesFile() = default;

void EntriesFile::read_loans(const std::function<void(PostedLoan&&)>& each) {
  LoanGatherer gatherer(each);
  FILE* in = source_->watched.get();
  // The form is told by the first byte that is not a blank.
  int first = 0;
  while ((first = std::fgetc(in)) == ' ' || first == '\t' || first == '\r' || first == '\n') {
  }
  const auto failed_read = [&]() -> std::optional<Error> {
    if (source_->too_long_at)
      return entries_file_error("line " + std::to_string(*source_->too_long_at) + ": a field longer than " +
                                std::to_string(longest_entries_field()) +
                                " bytes, more than any value a run writes");
    if (source_->read_error != 0)
      return entries_file_error("cannot read the entries file " + shown_value(path_) + ": " +
                                std::strerror(source_->read_error));
    return std::nullopt;
  };
  if (first != EOF) std::ungetc(first, in);
  try {
    if (first == '[')
      read_json(in, gatherer);
    else
      read_csv(in, gatherer);
  } catch (const CsvError& e) {
    if (auto read = failed_read()) throw *read;
    throw entries_file_error("line " + std::to_string(e.line()) + ": " + e.what());
  } catch (const Error&) {
    if (auto read = failed_read()) throw *read;
    throw;
  } catch (const nlohmann::json::exception& e) {
    if (auto read = failed_read()) throw *read;
    throw entries_file_error(std::string("the entries file is not a run's JSON output: ") + e.what());
  }
  if (auto read = failed_read()) throw *read;
}

std::string EntriesFile::sha256() {
  char buffer[1 << 16];
  ssize_t got = 0;
  while ((got = ::read(::fileno(source_->raw.get()), buffer, sizeof buffer)) > 0)
    source_->hash(buffer, static_cast<std::size_t>(got));
  if (got < 0)
    throw entries_file_error("cannot read the entries file " + shown_value(path_) + ": " +
                             std::strerror(errno));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(source_->digest.get(), digest, &size) != 1)
    throw entries_file_error("the SHA-256 of the entries file cannot be worked out");
  return hex_of(digest, size);
}

std::size_t EntriesFile::bytes_read() const { return source_->bytes; }

}  // namespace zarvo::payroll
