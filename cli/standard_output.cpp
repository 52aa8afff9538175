/*
 * Turns stdio failures on stdout into thrown errors. Without `flush`, text may still sit in the
 * stdio buffer, so a caller must end with flush_stdout() to learn of a late failure.
 */
#include "standard_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "zarvo/error.h"

namespace zarvo::cli {
namespace {

[[noreturn]] void fail() {
  throw Error(ErrorKind::OutputFailed, std::string("cannot write the output: ") + std::strerror(errno));
}

}  // namespace

void write_stdout(std::string_view text, bool flush) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) fail();
  if (flush) flush_stdout();
}

void flush_stdout() {
  // ferror() also catches an earlier failed write, since the stream's error flag stays set.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) fail();
}

}  // namespace zarvo::cli
