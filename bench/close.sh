#!/usr/bin/env bash
# The close's benchmark: for each store size, a read-only store as
# bench/run.sh makes it (every loan posting installment, interest and
# percentage charge), the period run once to a file, then closed and the
# close undone. It reports, each a whole process (start to exit):
#   run-s        `zarvo run` at its default threads
#   close-s      `zarvo close` of that run
#   close/run    the close's time over the run's
#   undo-s       `zarvo close --undo` of that close
#   close-MB     the close's peak memory
#
#   bench/close.sh [--db-url postgresql://...] [--loans "N ..."]
# Defaults: SQLite in a temporary folder, 100,000 and 1,000,000 loans; on
# PostgreSQL (its zarvo tables are remade) the same sizes.
set -euo pipefail
. "$(dirname "$0")/bench_setup.sh"
url="" sizes="100000 1000000"
while [ $# -gt 0 ]; do
  case $1 in
    --db-url) url=$2; shift 2 ;;
    --loans) sizes=$2; shift 2 ;;
    *) echo "usage: bench/close.sh [--db-url URL] [--loans \"N ...\"]" >&2; exit 1 ;;
  esac
done
trap remove_work EXIT

measure() {  # prints "seconds peak_kb" of a command (seconds to the millisecond)
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f "%M" -o "$work/time" "$@" >"$work/out" 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
  end=$(date +%s%N)
  echo "$(( (end - start) / 1000000 ))" "$(tail -n 1 "$work/time")" | awk '{printf "%.3f %s\n", $1 / 1000, $2}'
}

printf '%10s %8s %8s %10s %8s %9s\n' loans run-s close-s close/run undo-s close-MB
for loans in $sizes; do
  if [ -n "$url" ]; then
    db=$url
    "$bench" store --db "$db" --loans "$loans" --ledger-rows 5 --replace >/dev/null
  else
    db="$work/close-$loans.db"
    "$bench" store --db "$db" --loans "$loans" --ledger-rows 5 >/dev/null
  fi
  read -r run_s _ < <(measure "$zarvo" run --db "$db" --period BENCH --payroll-type MENS \
    --output "$work/entries.csv" --on-sql-error stop)
  id=$("$zarvo" runs --db "$db" | awk 'NR > 1 { id = $1 } END { print id }')
  read -r close_s close_kb < <(measure "$zarvo" close --db "$db" --run "$id" --entries "$work/entries.csv")
  close_id=$(sed -n 's/.*(close \([0-9]*\)).*/\1/p' "$work/out")
  read -r undo_s _ < <(measure "$zarvo" close --db "$db" --undo "$close_id")
  awk -v n="$loans" -v r="$run_s" -v c="$close_s" -v u="$undo_s" -v k="$close_kb" \
    'BEGIN { printf "%10d %8.2f %8.2f %10.2f %8.2f %9.1f\n", n, r, c, c / r, u, k / 1024 }'
done
