/*
 * Counts the records of a regular file in one pass, tracking only whether a double quote is open,
 * and then seeks back so the same stream can be read again.
 */
#include "data/csv_record_count.h"

#include <sys/stat.h>

namespace zarvo::payroll {

std::size_t csv_records(std::FILE* in) {
  struct stat info {};
  if (::fstat(::fileno(in), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  const long start = std::ftell(in);
  if (start < 0) return 0;
  std::size_t records = 0;
  bool quoted = false, in_line = false;
  char buffer[1 << 16];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
    for (std::size_t i = 0; i < got; ++i) {
      const char c = buffer[i];
      if (c == '"') quoted = !quoted;  // "" inside a quoted field flips twice
      if (c == '\n' && !quoted) {
        ++records;
        in_line = false;
      } else {
        in_line = true;
      }
    }
  }
  // Taken before clearerr(), which would wipe the error flag along with the end-of-file flag.
  const bool failed = std::ferror(in) != 0;
  std::clearerr(in);
  if (std::fseek(in, start, SEEK_SET) != 0 || failed) return 0;
  return records + (in_line ? 1 : 0);
}

}  // namespace zarvo::payroll
