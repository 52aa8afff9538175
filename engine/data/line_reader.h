// Lines of a stream, read in large blocks and handed out as views of the
// block, so that a caller that only looks at a line's bytes copies none of
// them. A line is what ends with an LF; the bytes after the last LF, if
// any, are the stream's unended rest.
#pragma once

#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

namespace zarvo::payroll {

// Reads `in` (not owned; it must outlive the reader) forward only. A view
// handed out stays valid until the next call of line() or take(). Not safe
// across threads.
class LineReader {
 public:
  explicit LineReader(std::FILE* in);

  // The next line, its LF included, when that LF is among the next
  // `longest` + 1 bytes; none when the stream ends or fails first, or the
  // line is longer. The line is taken: the next call starts after it.
  std::optional<std::string_view> line(std::size_t longest);
  // The bytes read and not taken yet: after line() gave none, all the
  // stream holds from there on (its end or its failure reached), or at
  // least `longest` + 1 bytes of a longer line.
  std::string_view rest() const { return {data_.data() + begin_, end_ - begin_}; }
  // Takes `size` bytes of rest().
  void take(std::size_t size) {
    begin_ += size;
    scanned_ = 0;
  }
  // Puts back the last `size` bytes taken (of the last line, or of the
  // last take()), so that rest() starts with them again.
  void give_back(std::size_t size) {
    begin_ -= size;
    scanned_ = 0;
  }
  // Whether a read failed, and its errno. No read is tried after one fails.
  bool failed() const { return failed_; }
  int error() const { return error_; }

 private:
  bool fill();

  std::FILE* in_;
  std::vector<char> data_;
  std::size_t begin_ = 0;    // the first byte not taken
  std::size_t end_ = 0;      // past the last byte read
  std::size_t scanned_ = 0;  // bytes of rest() known to hold no LF
  bool at_end_ = false;
  bool failed_ = false;
  int error_ = 0;
};

}  // namespace zarvo::payroll
