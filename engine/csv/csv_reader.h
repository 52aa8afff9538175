// CSV records from a stream, parsed by libcsv: fields separated by commas
// (or the delimiter given), quoted with '"' (a quote inside doubled), records ended by LF or CRLF,
// newlines allowed inside quotes, blank lines skipped. A UTF-8 byte order
// mark at the start is dropped. Blanks around a field are kept, as written.
// A quote where none may stand, or a quoted field never closed, is an
// error (libcsv's strict mode). A stream in Latin-1 or Windows-1252 is
// turned into UTF-8 as it is read (csv/text_encoding.h), before parsing,
// so that the field limits below count the bytes stored; a byte that has
// no character ends the read at its line.
//
// Every field is bounded by the limit of its place in the record: once the
// parser passes it, the rest of the field is counted but not kept, and the
// record names the field as cut; a field longer than its limit by more
// than 1 MiB (an endless one, say /dev/zero) ends the read there. So a
// huge field never fills memory: what is held is the limit plus one piece
// of the stream (64 KiB).
#pragma once

#include <cstdio>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "csv/text_encoding.h"

struct csv_parser;

namespace zarvo::payroll {

// One cell: none for an empty unquoted field, "" for a quoted empty one.
using CsvCell = std::optional<std::string>;

// A cell longer than the limit of its place: it holds the limit and one
// byte more, of `length` in all.
struct CutCell {
  std::size_t field = 0;  // its place in the record, from 0
  std::size_t length = 0;
};

struct CsvRecord {
  std::size_t line = 0;  // the line the record starts on, counted from 1
  std::vector<CsvCell> cells;
  std::vector<CutCell> cut;  // the cells cut at their limit, in order
  bool line_ended = true;    // false for a last record the stream ends in, without its line end
};

// Malformed CSV or a failed read; nothing after it can be read.
class CsvError : public std::runtime_error {
 public:
  CsvError(std::size_t line, const std::string& what) : std::runtime_error(what), line_(line) {}
  std::size_t line() const { return line_; }

 private:
  std::size_t line_;
};

// A field longer than the limit of its place by more than kFieldSlack:
// the read ends there.
class CsvFieldTooLong : public CsvError {
 public:
  CsvFieldTooLong(std::size_t line, std::size_t field, std::size_t limit, std::string start)
      : CsvError(line, "a field longer than " + std::to_string(limit) + " bytes"),
        field_(field),
        limit_(limit),
        start_(std::move(start)) {}
  std::size_t field() const { return field_; }  // its place in the record, from 0
  std::size_t limit() const { return limit_; }
  // The field's first bytes, the limit and one more.
  const std::string& start() const { return start_; }

 private:
  std::size_t field_;
  std::size_t limit_;
  std::string start_;
};

// The limit of a field when none was set for its place.
inline constexpr std::size_t kDefaultFieldLimit = 64 * 1024;
// How far past its limit a field is read before the read ends.
inline constexpr std::size_t kFieldSlack = 1 << 20;

// How the stream is written; the default is what zarvo itself writes.
struct CsvFormat {
  char delimiter = ',';  // between fields: ',', ';', '|' or '\t'
  TextEncoding encoding = TextEncoding::Utf8;
};

// Reads `in` (not owned; it must outlive the reader) one record at a time.
// Not safe across threads.
class CsvReader {
 public:
  explicit CsvReader(std::FILE* in, CsvFormat format = {});
  ~CsvReader();
  CsvReader(const CsvReader&) = delete;
  CsvReader& operator=(const CsvReader&) = delete;

  // The next record; none at the end of the stream. Throws CsvError, after
  // handing out every record that ended before the fault.
  std::optional<CsvRecord> next();
  // The most bytes a field may hold, by its place in the record (the
  // first field first); a field past the end of `limits` has `others`.
  // Applies to the records not yet parsed.
  void limit_fields(std::vector<std::size_t> limits, std::size_t others);
  // Bytes of the stream read so far.
  std::size_t bytes_read() const { return bytes_read_; }

 private:
  void feed_piece();
  void read_more();
  static void on_field(void* data, std::size_t size, void* self);
  static void on_record(int terminator, void* self);
  std::size_t limit_of(std::size_t field) const;
  void hold_to_limit();

  void convert_chunk();

  std::FILE* in_;
  CsvFormat format_;
  csv_parser* parser_;
  std::vector<char> chunk_;  // the bytes last read (as UTF-8); [chunk_at_, chunk_end_) not yet parsed
  std::string converted_;    // a chunk turned into UTF-8
  std::optional<std::string> conversion_error_;  // at chunk_end_: the byte there has no character
  std::size_t chunk_at_ = 0;
  std::size_t chunk_end_ = 0;
  std::deque<CsvRecord> ready_;
  std::vector<CsvCell> fields_;
  std::vector<CutCell> cut_;     // of the record being parsed
  std::size_t dropped_ = 0;      // bytes of the field being parsed not kept
  std::size_t line_ = 1;         // the line being fed
  std::size_t record_line_ = 1;  // where the record being parsed began
  bool between_records_ = true;
  bool at_start_ = true;
  bool at_end_ = false;  // the stream has no more bytes
  bool ended_ = false;   // and the parser was finished
  std::optional<std::string> read_error_;
  std::size_t bytes_read_ = 0;
  std::vector<std::size_t> limits_;
  std::size_t other_limit_ = kDefaultFieldLimit;
  std::optional<CsvError> error_;
  std::optional<CsvFieldTooLong> too_long_;
};

}  // namespace zarvo::payroll
