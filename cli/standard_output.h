// What a command prints on standard output, whole or not at all: a write
// that does not reach it is an error, never a shorter output.
#pragma once

#include <string_view>

namespace zarvo::cli {

// Writes `text` to stdout, and flushes it when `flush`. Throws
// zarvo::Error(OutputFailed) "cannot write the output: REASON" when it
// could not.
void write_stdout(std::string_view text, bool flush = false);

// Flushes stdout, throwing as write_stdout() does.
void flush_stdout();

}  // namespace zarvo::cli
