#!/usr/bin/env bash
# The engine is a library: what a command has to say reaches its caller as
# values, callbacks and errors, and only the CLI writes to the terminal.
# Reads the C++ files under each PATH and names, as FILE:LINE, every line
# outside a comment that writes to standard output or standard error:
#   - tell(...), std::cout, std::cerr, std::clog, fmt::print(...),
#   - printf, puts, putchar, perror,
#   - fprintf, fputs, fputc, putc, fwrite or vfprintf given stdout or stderr,
#   - write() on descriptor 1 or 2.
# A line that must stay says why in a trailing "// prints: WHY" comment.
# Writing the output a command was asked for into a stream it was handed
# (a file, or standard output as the run's --output) is not printing.
# Exits 1 when it found any, 0 when none, 2 on a usage error.
#
# With --expect-at FILE:LINE it checks the check itself: it exits 0 only
# when the paths hold a refusal and one of the lines it names is FILE:LINE.
set -uo pipefail

. "$(dirname "$0")/source_lines.sh"

told='(^|[^A-Za-z0-9_.>])tell[[:space:]]*\('
streams='std::(cout|cerr|clog)([^A-Za-z0-9_]|$)|fmt::print[[:space:]]*\('
plain='(^|[^A-Za-z0-9_])(printf|vprintf|puts|putchar|perror)[[:space:]]*\('
to_std='(^|[^A-Za-z0-9_])(fprintf|vfprintf|fputs|fputc|putc|fwrite)[[:space:]]*\(.*(^|[^A-Za-z0-9_])(stdout|stderr)([^A-Za-z0-9_]|$)'
descriptor='(^|[^A-Za-z0-9_])write[[:space:]]*\([[:space:]]*(STDOUT_FILENO|STDERR_FILENO|1|2)[[:space:]]*,'

found=$(matching_lines "$told" "$streams" "$plain" "$to_std" "$descriptor" |
  grep -vE '// prints: [^[:space:]]')
verdict "$found" "writing to standard output or standard error in the engine (only the CLI prints):"
