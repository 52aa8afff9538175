// libcsv reports fields and record ends through callbacks but not where
// they stand, so the input is fed one line at a time (split at LF) and a
// record's line is the first line, after the end of the one before, that
// holds more than a line end. No exception crosses libcsv's C frames: the
// callbacks only gather records, which next() hands out after parsing.
#include "data/csv_reader.h"

#include <csv.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string_view>

namespace zarvo::payroll {
namespace {

constexpr std::size_t kChunk = 1 << 16;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Blanks around a field are data here, not padding to trim.
int no_blank(unsigned char) { return 0; }

// True when a piece of a line holds nothing but its line end.
bool only_line_end(std::string_view piece) {
  return piece.find_first_not_of("\r\n") == std::string_view::npos;
}

}  // namespace

CsvReader::CsvReader(std::FILE* in) : in_(in), parser_(new csv_parser) {
  if (csv_init(parser_, CSV_STRICT | CSV_STRICT_FINI | CSV_EMPTY_IS_NULL) != 0) {
    delete parser_;
    throw std::bad_alloc();
  }
  csv_set_space_func(parser_, no_blank);
}

CsvReader::~CsvReader() {
  csv_free(parser_);
  delete parser_;
}

void CsvReader::on_field(void* data, std::size_t size, void* self) {
  auto* reader = static_cast<CsvReader*>(self);
  if (data == nullptr)
    reader->fields_.emplace_back(std::nullopt);
  else
    reader->fields_.emplace_back(std::string(static_cast<const char*>(data), size));
}

// libcsv gives -1 as the terminator of a record that csv_fini() ended.
void CsvReader::on_record(int terminator, void* self) {
  auto* reader = static_cast<CsvReader*>(self);
  reader->ready_.push_back(CsvRecord{reader->record_line_, std::move(reader->fields_), terminator != -1});
  reader->fields_.clear();
  reader->between_records_ = true;
}

void CsvReader::feed(const char* data, std::size_t size) {
  while (size > 0 && !error_) {
    const void* newline = std::memchr(data, '\n', size);
    const std::size_t piece =
        newline ? static_cast<std::size_t>(static_cast<const char*>(newline) - data) + 1 : size;
    if (between_records_ && !only_line_end(std::string_view(data, piece))) {
      between_records_ = false;
      record_line_ = line_;
    }
    if (csv_parse(parser_, data, piece, on_field, on_record, this) != piece)
      error_.emplace(line_, csv_error(parser_) == CSV_EPARSE
                                ? "bad quoting: a quote inside an unquoted field, or text "
                                  "after a closing quote"
                                : std::string("cannot parse: ") + csv_strerror(csv_error(parser_)));
    if (newline) ++line_;
    data += piece;
    size -= piece;
  }
}

void CsvReader::read_more() {
  char buffer[kChunk];
  const std::size_t got = std::fread(buffer, 1, sizeof buffer, in_);
  bytes_read_ += got;
  std::string_view data(buffer, got);
  if (at_start_ && got > 0) {
    at_start_ = false;
    if (data.starts_with(kByteOrderMark)) data.remove_prefix(kByteOrderMark.size());
  }
  feed(data.data(), data.size());
  if (got < sizeof buffer) {
    if (std::ferror(in_)) {
      if (!error_) error_.emplace(line_, std::string("cannot read: ") + std::strerror(errno));
    } else if (std::feof(in_)) {
      ended_ = true;
      if (!error_ && csv_fini(parser_, on_field, on_record, this) != 0)
        error_.emplace(record_line_, "bad quoting: a quoted field is never closed");
    }
  }
}

std::optional<CsvRecord> CsvReader::next() {
  while (ready_.empty() && !ended_ && !error_) read_more();
  if (!ready_.empty()) {
    CsvRecord record = std::move(ready_.front());
    ready_.pop_front();
    return record;
  }
  if (error_) throw *error_;
  return std::nullopt;
}

}  // namespace zarvo::payroll
