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

expect=""
if [ "${1:-}" = "--expect-at" ]; then
  expect=${2:-}
  shift 2 || true
fi
if [ $# -eq 0 ]; then
  echo "usage: $0 [--expect-at FILE:LINE] PATH..." >&2
  exit 2
fi

told='(^|[^A-Za-z0-9_.>])tell[[:space:]]*\('
streams='std::(cout|cerr|clog)([^A-Za-z0-9_]|$)|fmt::print[[:space:]]*\('
plain='(^|[^A-Za-z0-9_])(printf|vprintf|puts|putchar|perror)[[:space:]]*\('
to_std='(^|[^A-Za-z0-9_])(fprintf|vfprintf|fputs|fputc|putc|fwrite)[[:space:]]*\(.*(^|[^A-Za-z0-9_])(stdout|stderr)([^A-Za-z0-9_]|$)'
descriptor='(^|[^A-Za-z0-9_])write[[:space:]]*\([[:space:]]*(STDOUT_FILENO|STDERR_FILENO|1|2)[[:space:]]*,'

found=$(find "$@" -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.cc' -o -name '*.hpp' \) -print0 |
  sort -z |
  xargs -0 -r grep -nHE -e "$told" -e "$streams" -e "$plain" -e "$to_std" -e "$descriptor" |
  grep -vE '^[^:]+:[0-9]+:[[:space:]]*(//|\*|/\*)' |
  grep -vE '// prints: [^[:space:]]')

if [ -n "$expect" ]; then
  if [ -z "$found" ]; then
    echo "expected a refusal at $expect; the check found nothing" >&2
    exit 1
  fi
  if ! printf '%s\n' "$found" | cut -d: -f1,2 | grep -qxF "$expect"; then
    echo "expected a refusal at $expect; the check named:" >&2
    printf '%s\n' "$found" >&2
    exit 1
  fi
  exit 0
fi

if [ -n "$found" ]; then
  echo "writing to standard output or standard error in the engine (only the CLI prints):" >&2
  printf '%s\n' "$found" >&2
  exit 1
fi
exit 0
