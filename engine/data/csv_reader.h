// CSV records from a stream, parsed by libcsv: fields separated by commas,
// quoted with '"' (a quote inside doubled), records ended by LF or CRLF,
// newlines allowed inside quotes, blank lines skipped. A UTF-8 byte order
// mark at the start is dropped. Blanks around a field are kept, as written.
// A quote where none may stand, or a quoted field never closed, is an
// error (libcsv's strict mode).
#pragma once

#include <cstdio>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct csv_parser;

namespace zarvo::payroll {

// One cell: none for an empty unquoted field, "" for a quoted empty one.
using CsvCell = std::optional<std::string>;

struct CsvRecord {
  std::size_t line = 0;  // the line the record starts on, counted from 1
  std::vector<CsvCell> cells;
  bool line_ended = true;  // false for a last record the stream ends in, without its line end
};

// Malformed CSV or a failed read; nothing after it can be read.
class CsvError : public std::runtime_error {
 public:
  CsvError(std::size_t line, const std::string& what) : std::runtime_error(what), line_(line) {}
  std::size_t line() const { return line_; }

 private:
  std::size_t line_;
};

// Reads `in` (not owned; it must outlive the reader) one record at a time.
// Not safe across threads.
class CsvReader {
 public:
  explicit CsvReader(std::FILE* in);
  ~CsvReader();
  CsvReader(const CsvReader&) = delete;
  CsvReader& operator=(const CsvReader&) = delete;

  // The next record; none at the end of the stream. Throws CsvError, after
  // handing out every record that ended before the fault.
  std::optional<CsvRecord> next();
  // Bytes of the stream read so far.
  std::size_t bytes_read() const { return bytes_read_; }

 private:
  void feed(const char* data, std::size_t size);
  void read_more();
  static void on_field(void* data, std::size_t size, void* self);
  static void on_record(int terminator, void* self);

  std::FILE* in_;
  csv_parser* parser_;
  std::deque<CsvRecord> ready_;
  std::vector<CsvCell> fields_;
  std::size_t line_ = 1;         // the line being fed
  std::size_t record_line_ = 1;  // where the record being parsed began
  bool between_records_ = true;
  bool at_start_ = true;
  bool ended_ = false;
  std::size_t bytes_read_ = 0;
  std::optional<CsvError> error_;
};

}  // namespace zarvo::payroll
