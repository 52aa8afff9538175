#!/usr/bin/env bash
# The runner's benchmark. Makes stores of 10,000 and 100,000 loans (about 5
# ledger rows each), then reports, for 1, 2, 4, 8 threads and all cores:
# loans per second of `zarvo run` and of the floor program (the statements a
# run must issue and nothing else), the runner's time over the snapshot
# floor's (ratio), the speed-up over 1 thread, and the runner's peak
# memory. The floor reads one statement at a time, each in a transaction of
# its own; the snapshot floor reads inside one read snapshot per
# connection, as the runner's workers do.
#
# Then the same for a rewriting store of 100,000 loans: no loan has an
# installment stored, so every loan derives its own and the run rewrites
# it (a fresh copy of the store for each run; on PostgreSQL the store is
# made anew before each run).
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

header() {
  printf '%8s %14s %14s %14s %8s %10s %10s\n' threads runner/s floor/s snap-floor/s ratio speed-up peak-MB
}

row() {  # threads loans runner_s floor_s snapshot_floor_s base_s peak_kb
  awk -v t="$1" -v n="$2" -v rs="$3" -v fs="$4" -v ss="$5" -v b="$6" -v p="$7" 'BEGIN{
    printf "%8d %14.0f %14.0f %14.0f %8.2f %10.2f %10.1f\n", t, n/rs, n/fs, n/ss, rs/ss, b/rs, p/1024 }'
}

floor_seconds() {  # db threads [--snapshot]
  "$bench" floor --db "$1" --threads "$2" ${3:-} | awk '{print $6}'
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
  header
  base=""
  for t in $thread_counts; do
    read -r rs peak < <(measure "$zarvo" run --db "$db" --period BENCH --payroll-type MENS --threads "$t" --on-sql-error stop)
    fs=$(floor_seconds "$db" "$t")
    ss=$(floor_seconds "$db" "$t" --snapshot)
    [ -n "$base" ] || base=$rs
    row "$t" "$loans" "$rs" "$fs" "$ss" "$base" "$peak"
  done
done

loans=100000
if [ -n "$url" ]; then
  db=$url
  # Made anew before each run, since the run rewrites it; the floors only read.
  fresh_rewriting() { "$bench" store --db "$db" --loans "$loans" --ledger-rows 5 --rewriting --replace; }
  fresh_for_floors() { :; }
else
  template="$work/rewriting-template.db"
  "$bench" store --db "$template" --loans "$loans" --ledger-rows 5 --rewriting
  db="$work/rewriting.db"
  fresh_rewriting() { rm -f "$db" "$db-wal" "$db-shm"; cp "$template" "$db"; }
  fresh_for_floors() { fresh_rewriting; }
fi
echo "== $loans loans rewriting their installment, $(( loans * 5 )) ledger rows, $cores cores"
header
base=""
for t in $thread_counts; do
  fresh_rewriting
  read -r rs peak < <(measure "$zarvo" run --db "$db" --period BENCH --payroll-type MENS --threads "$t" --on-sql-error stop)
  fresh_for_floors
  fs=$(floor_seconds "$db" "$t")
  ss=$(floor_seconds "$db" "$t" --snapshot)
  [ -n "$base" ] || base=$rs
  row "$t" "$loans" "$rs" "$fs" "$ss" "$base" "$peak"
done
