/*
 * Turns loan outcomes into CSV or JSON text on a stream, and gives file output its final name only
 * when it is complete. A writer puts out its opening text when constructed, then takes one call
 * per loan, and finish() closes the output. The output file is separate: its stream is handed to a
 * writer, and commit() must come after finish() so that the closing text is included.
 */
#include "payroll/entry_writer.h"

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "records/number_rules.h"

namespace zarvo::payroll {
namespace {

void write(std::FILE* out, std::string_view text) {
  // A short count means the stream refused part of the text; empty text compares 0 with 0 and
  // passes.
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size())
    throw std::runtime_error(std::string("cannot write the output: ") + std::strerror(errno));
}

// A CSV field, quoted when it holds a comma, a quote or a line break.
std::string csv_field(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (char c : text) {
    // A quote inside the field is doubled, so a"b becomes "a""b".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

class CsvWriter final : public EntryWriter {
 public:
  // Written at once, so a run without entries still has its header.
  explicit CsvWriter(std::FILE* out) : out_(out) { write(out_, "empleado,n_prestamo,concepto,valor\n"); }
  void loan(const LoanOutcome& outcome) override {
    std::string rows;
    for (const TabNEntry& e : outcome.entries) {
      rows += csv_field(e.Empleado.view());
      rows += ',';
      rows += csv_field(e.N_Prestamo.view());
      rows += ',';
      rows += csv_field(e.Concepto.view());
      rows += ',';
      rows += render_real(e.Valor);
      rows += '\n';
    }
    write(out_, rows);
  }
  void finish() override { std::fflush(out_); }

 private:
  std::FILE* out_;
};

class JsonWriter final : public EntryWriter {
 public:
  explicit JsonWriter(std::FILE* out) : out_(out) { write(out_, "["); }
  void loan(const LoanOutcome& outcome) override {
    // Must come before the separator below, or a loan without entries would leave a stray comma.
    if (outcome.entries.empty()) return;
    nlohmann::json loan;
    loan["empleado"] = outcome.empleado;
    loan["n_prestamo"] = outcome.n_prestamo;
    loan["entries"] = nlohmann::json::array();
    for (const TabNEntry& e : outcome.entries)
      loan["entries"].push_back({{"concepto", std::string(e.Concepto.view())}, {"valor", e.Valor}});
    // The separator goes before each loan, so none trails after the last one.
    write(out_, first_ ? "\n" : ",\n");
    first_ = false;
    // Bytes that are not valid UTF-8 are replaced; the library's default would throw and end the
    // output midway.
    write(out_, loan.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  void finish() override {
    write(out_, first_ ? "]\n" : "\n]\n");
    std::fflush(out_);
  }

 private:
  std::FILE* out_;
  bool first_ = true;
};

}  // namespace

std::unique_ptr<EntryWriter> make_entry_writer(OutputFormat format, std::FILE* out) {
  if (format == OutputFormat::Json) return std::make_unique<JsonWriter>(out);
  return std::make_unique<CsvWriter>(out);
}

// partial_ is built from the member path_, not the moved-from parameter, which relies on path_
// being declared first.
OutputFile::OutputFile(std::string path) : path_(std::move(path)), partial_(path_ + ".partial") {
  stream_ = std::fopen(partial_.c_str(), "w");
  if (stream_ == nullptr)
    throw std::runtime_error("cannot write " + partial_ + ": " + std::strerror(errno));
}

OutputFile::~OutputFile() {
  if (stream_ != nullptr) {
    std::fclose(stream_);
    std::remove(partial_.c_str());
  }
}

void OutputFile::commit() {
  // Clearing stream_ first keeps the destructor from closing it again if this throws. It also
  // means commit() can be called only once.
  std::FILE* stream = std::exchange(stream_, nullptr);
  const bool flushed = std::fflush(stream) == 0;
  const bool closed = std::fclose(stream) == 0;
  // The stream is already closed here even if the flush failed, and the rename is tried only when
  // both steps succeeded.
  if (!flushed || !closed || std::rename(partial_.c_str(), path_.c_str()) != 0) {
    // Taken before the removal, which may overwrite errno.
    const std::string why = std::strerror(errno);
    std::remove(partial_.c_str());
    throw std::runtime_error("cannot write " + path_ + ": " + why);
  }
}

}  // namespace zarvo::payroll
