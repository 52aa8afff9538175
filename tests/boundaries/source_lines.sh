# What the source-line checks (sql_in_store_only.sh, engine_silent.sh)
# share, sourced by them: their command line, the lines of the C++ files
# that match, and the verdict.
#   [--expect-at FILE:LINE] PATH...
# With --expect-at the check checks itself: it exits 0 only when the paths
# hold a refusal and one of the lines it names is FILE:LINE.

expect=""
if [ "${1:-}" = "--expect-at" ]; then
  expect=${2:-}
  shift 2 || true
fi
if [ $# -eq 0 ]; then
  echo "usage: $0 [--expect-at FILE:LINE] PATH..." >&2
  exit 2
fi
paths=("$@")

# matching_lines PATTERN...: FILE:LINE:TEXT of each line of the C++ files
# under the paths that matches one of the extended regular expressions,
# but for lines that are comments.
matching_lines() {
  local args=()
  for pattern in "$@"; do args+=(-e "$pattern"); done
  find "${paths[@]}" -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.cc' -o -name '*.hpp' \) -print0 |
    sort -z |
    xargs -0 -r grep -nHE "${args[@]}" |
    grep -vE '^[^:]+:[0-9]+:[[:space:]]*(//|\*|/\*)'
}

# verdict FOUND WHAT: exits 1 naming the lines FOUND under the heading
# WHAT, 0 when there are none; with --expect-at, as said above.
verdict() {
  local found=$1 what=$2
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
    echo "$what" >&2
    printf '%s\n' "$found" >&2
    exit 1
  fi
  exit 0
}
