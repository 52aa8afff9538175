// libcsv reports fields and record ends through callbacks but not where
// they stand, so the input is fed one line at a time (split at LF) and a
// record's line is the first line, after the end of the one before, that
// holds more than a line end. No exception crosses libcsv's C frames: the
// callbacks only gather records, which next() hands out after parsing.
#include "csv/csv_reader.h"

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

CsvReader::CsvReader(std::FILE* in, CsvFormat format)
    : in_(in), format_(format), parser_(new csv_parser), chunk_(kChunk) {
  if (csv_init(parser_, CSV_STRICT | CSV_STRICT_FINI | CSV_EMPTY_IS_NULL) != 0) {
    delete parser_;
    throw std::bad_alloc();
  }
  csv_set_space_func(parser_, no_blank);
  csv_set_delim(parser_, static_cast<unsigned char>(format_.delimiter));
}

CsvReader::~CsvReader() {
  csv_free(parser_);
  delete parser_;
}

void CsvReader::limit_fields(std::vector<std::size_t> limits, std::size_t others) {
  limits_ = std::move(limits);
  other_limit_ = others;
}

std::size_t CsvReader::limit_of(std::size_t field) const {
  return field < limits_.size() ? limits_[field] : other_limit_;
}

// The field being gathered is cut back to its limit and one byte: csv.h
// declares the parser's struct, and between two csv_parse() calls the
// parser keeps the field's length nowhere else than in entry_pos. Blanks
// are never trimmed here (no_blank), so no count of them is left behind.
// Past the slack the read ends.
void CsvReader::hold_to_limit() {
  const std::size_t field = fields_.size();
  const std::size_t keep = limit_of(field) + 1;
  if (parser_->entry_pos <= keep) return;
  dropped_ += parser_->entry_pos - keep;
  parser_->entry_pos = keep;
  if (dropped_ > kFieldSlack) {
    too_long_.emplace(record_line_, field, limit_of(field),
                      std::string(reinterpret_cast<const char*>(parser_->entry_buf), keep));
    error_.emplace(*too_long_);
  }
}

// Once a fault is found, the rest of the piece parsed is dropped: the
// records after it are not handed out.
void CsvReader::on_field(void* data, std::size_t size, void* self) {
  auto* reader = static_cast<CsvReader*>(self);
  if (reader->error_) return;
  const std::size_t field = reader->fields_.size();
  const std::size_t length = size + reader->dropped_;
  reader->dropped_ = 0;
  if (data == nullptr) {
    reader->fields_.emplace_back(std::nullopt);
    return;
  }
  const std::size_t limit = reader->limit_of(field);
  if (length > limit + kFieldSlack) {
    reader->too_long_.emplace(reader->record_line_, field, limit,
                              std::string(static_cast<const char*>(data), limit + 1));
    reader->error_.emplace(*reader->too_long_);
    return;
  }
  if (length > limit) {
    reader->cut_.push_back(CutCell{field, length});
    size = limit + 1;
  }
  reader->fields_.emplace_back(std::string(static_cast<const char*>(data), size));
}

// libcsv gives -1 as the terminator of a record that csv_fini() ended.
void CsvReader::on_record(int terminator, void* self) {
  auto* reader = static_cast<CsvReader*>(self);
  if (reader->error_) return;
  reader->ready_.push_back(
      CsvRecord{reader->record_line_, std::move(reader->fields_), std::move(reader->cut_), terminator != -1});
  reader->fields_.clear();
  reader->cut_.clear();
  reader->between_records_ = true;
}

// One piece of the chunk read: up to and including its next LF. Records
// are parsed a line at a time so that limit_fields() applies from the
// record after the one handed out last.
void CsvReader::feed_piece() {
  const char* data = chunk_.data() + chunk_at_;
  const std::size_t size = chunk_end_ - chunk_at_;
  const void* newline = std::memchr(data, '\n', size);
  const std::size_t piece =
      newline ? static_cast<std::size_t>(static_cast<const char*>(newline) - data) + 1 : size;
  chunk_at_ += piece;
  if (between_records_ && !only_line_end(std::string_view(data, piece))) {
    between_records_ = false;
    record_line_ = line_;
  }
  if (csv_parse(parser_, data, piece, on_field, on_record, this) != piece && !error_)
    error_.emplace(line_, csv_error(parser_) == CSV_EPARSE
                              ? "bad quoting: a quote inside an unquoted field, or text "
                                "after a closing quote"
                              : std::string("cannot parse: ") + csv_strerror(csv_error(parser_)));
  if (!error_) hold_to_limit();
  if (newline) ++line_;
}

void CsvReader::read_more() {
  chunk_at_ = 0;
  chunk_end_ = std::fread(chunk_.data(), 1, kChunk, in_);
  bytes_read_ += chunk_end_;
  if (chunk_end_ < kChunk) {
    if (std::ferror(in_))
      read_error_ = std::string("cannot read: ") + std::strerror(errno);
    else if (std::feof(in_))
      at_end_ = true;
  }
  if (at_start_ && chunk_end_ > 0) {
    at_start_ = false;
    if (std::string_view(chunk_.data(), chunk_end_).starts_with(kByteOrderMark)) {
      // The mark says UTF-8: read as another encoding it would become text.
      if (format_.encoding != TextEncoding::Utf8) {
        conversion_error_ =
            "the file starts with a UTF-8 byte order mark: it is UTF-8, read it without "
            "--encoding";
        chunk_end_ = 0;
        return;
      }
      chunk_at_ = kByteOrderMark.size();
    }
  }
  if (format_.encoding != TextEncoding::Utf8) convert_chunk();
}

// The chunk read, as UTF-8. It ends before a byte that has no character:
// once the bytes before it are parsed, line_ is that byte's line.
void CsvReader::convert_chunk() {
  converted_.clear();
  const auto bad = append_as_utf8(std::string_view(chunk_.data(), chunk_end_), format_.encoding, converted_);
  if (bad) conversion_error_ = bad->reason;
  if (converted_.size() > chunk_.size()) chunk_.resize(converted_.size());
  std::memcpy(chunk_.data(), converted_.data(), converted_.size());
  chunk_end_ = converted_.size();
}

std::optional<CsvRecord> CsvReader::next() {
  while (ready_.empty() && !ended_ && !error_) {
    if (chunk_at_ < chunk_end_) {
      feed_piece();
    } else if (conversion_error_) {
      error_.emplace(line_, *conversion_error_);
    } else if (read_error_) {
      error_.emplace(line_, *read_error_);
    } else if (at_end_) {
      ended_ = true;
      if (csv_fini(parser_, on_field, on_record, this) != 0 && !error_)
        error_.emplace(record_line_, "bad quoting: a quoted field is never closed");
    } else {
      read_more();
    }
  }
  if (!ready_.empty()) {
    CsvRecord record = std::move(ready_.front());
    ready_.pop_front();
    return record;
  }
  if (too_long_) throw *too_long_;
  if (error_) throw *error_;
  return std::nullopt;
}

}  // namespace zarvo::payroll
