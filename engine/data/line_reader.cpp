#include "data/line_reader.h"

#include <cerrno>
#include <cstring>

namespace zarvo::payroll {
namespace {

// Big enough that a read costs little per line, small enough to stay in
// the caches.
constexpr std::size_t kBlock = 1 << 20;

}  // namespace

LineReader::LineReader(std::FILE* in) : in_(in), data_(kBlock) {}

std::optional<std::string_view> LineReader::line(std::size_t longest) {
  for (;;) {
    const std::size_t held = end_ - begin_;
    const std::size_t window = held < longest + 1 ? held : longest + 1;
    if (scanned_ < window) {
      const char* from = data_.data() + begin_;
      if (const void* lf = std::memchr(from + scanned_, '\n', window - scanned_)) {
        const auto size = static_cast<std::size_t>(static_cast<const char*>(lf) - from) + 1;
        begin_ += size;
        scanned_ = 0;
        return std::string_view(from, size);
      }
      scanned_ = window;
    }
    if (held > longest || !fill()) return std::nullopt;
  }
}

// Reads one more block after rest(); false at the stream's end or failure.
bool LineReader::fill() {
  if (at_end_ || failed_) return false;
  const std::size_t held = end_ - begin_;
  if (data_.size() - end_ < kBlock) {
    std::memmove(data_.data(), data_.data() + begin_, held);
    begin_ = 0;
    end_ = held;
    if (data_.size() - end_ < kBlock) data_.resize(end_ + kBlock);
  }
  const std::size_t got = std::fread(data_.data() + end_, 1, kBlock, in_);
  end_ += got;
  if (got < kBlock) {
    if (std::ferror(in_)) {
      failed_ = true;
      error_ = errno;
    } else {
      at_end_ = true;
    }
  }
  return got > 0;
}

}  // namespace zarvo::payroll
