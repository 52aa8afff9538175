#!/usr/bin/env bash
# The runner's benchmark. Makes stores of 10,000 and 100,000 loans (about 5
# ledger rows each), then reports, for 1, 2, 4, 8 threads and all cores:
# loans per second of `zarvo run` and of the floor program (the statements a
# run must issue and nothing else), their ratio, the speed-up over 1
# thread, and the runner's peak memory.
#
#   bench/run.sh [--db-url postgresql://...]   (default: SQLite in a temporary folder)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
[ -x "$build/bin/zarvo" ] && [ -x "$build/bin/zarvo_bench" ] || scripts/build.sh
zarvo="$build/bin/zarvo"
bench="$build/bin/zarvo_bench"
url=""
[ "${1:-}" = "--db-url" ] && url=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cores=$(nproc)
thread_counts=$(printf '%s\n' 1 2 4 8 "$cores" | awk -v c="$cores" '$1 <= c' | sort -n | uniq)

measure() {  # prints "seconds peak_kb" of a command
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
  cat "$work/time"
}

for loans in 10000 100000; do
  if [ -n "$url" ]; then
    db=$url
    "$bench" store --db "$db" --loans "$loans" --ledger-rows 5 --replace
  else
    db="$work/bench-$loans.db"
    "$bench" store --db "$db" --loans "$loans" --ledger-rows 5
  fi
  echo "== $loans loans, $(( loans * 5 )) ledger rows, $cores cores"
  printf '%8s %14s %14s %8s %10s %10s\n' threads runner/s floor/s ratio speed-up peak-MB
  base=""
  for t in $thread_counts; do
    read -r rs peak < <(measure "$zarvo" run --db "$db" --period BENCH --payroll-type MENS --threads "$t" --on-sql-error stop)
    fs=$("$bench" floor --db "$db" --threads "$t" | awk '{print $6}')  # seconds
    [ -n "$base" ] || base=$rs
    awk -v t="$t" -v n="$loans" -v rs="$rs" -v fs="$fs" -v b="$base" -v p="$peak" 'BEGIN{
      printf "%8d %14.0f %14.0f %8.2f %10.2f %10.1f\n", t, n/rs, n/fs, rs/fs, b/rs, p/1024 }'
  done
done
