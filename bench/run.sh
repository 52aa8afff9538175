#!/usr/bin/env bash
# The runner's benchmark. For each store size it makes a read-only store
# (every loan has its installment stored) and a rewriting store (none has:
# every loan derives its own and the run rewrites MSP.CUOTA), 5 ledger rows
# a loan, and reports for each thread count:
#   runner/s      loans per second of `zarvo run`
# Every figure is a whole process's (start to exit).
#   floor/s       the floor program (`zarvo_bench floor`: the statements a
#                 run must issue and nothing else), each statement in a
#                 transaction of its own, as the runner once read
#   best/s        the same floor following the best practice: one read
#                 snapshot per connection, the writes batched on one writer
#                 connection, on PostgreSQL every statement of 64 loans in
#                 one pipeline
#   runner/best   the runner's time over the best floor's
#   speed-up      the runner's speed over its own at the fewest threads
#   base-s        with --baseline REV: the seconds of REV's runner, built in
#                 a worktree of its own, on the same store
#   gain          base-s over the runner's seconds
#   peak-MB       the runner's peak memory
# A rewriting store is put back as it was made before every command.
#
#   bench/run.sh [--db-url postgresql://...] [--baseline REV] [--loans "N ..."] [--threads "N ..."]
# Defaults: SQLite in a temporary folder, 100,000 and 1,000,000 loans, 1, 2,
# 4, 8 threads and all cores; on PostgreSQL (its zarvo tables are remade)
# 100,000 loans at 1 and 8 threads.
set -euo pipefail
. "$(dirname "$0")/bench_setup.sh"
url="" baseline="" sizes="" threads=""
while [ $# -gt 0 ]; do
  case $1 in
    --db-url) url=$2; shift 2 ;;
    --baseline) baseline=$2; shift 2 ;;
    --loans) sizes=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    *) echo "usage: bench/run.sh [--db-url URL] [--baseline REV] [--loans \"N ...\"] [--threads \"N ...\"]" >&2
       exit 1 ;;
  esac
done
cores=$(nproc)
if [ -n "$url" ]; then
  sizes=${sizes:-100000}
  threads=${threads:-1 8}
else
  sizes=${sizes:-100000 1000000}
  threads=${threads:-$(printf '%s\n' 1 2 4 8 "$cores" | awk -v c="$cores" '$1 <= c' | sort -n | uniq)}
fi
trap remove_work EXIT
[ -z "$baseline" ] || build_baseline "$baseline"

measure() {  # prints "seconds peak_kb" of a command (seconds to the millisecond)
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f "%M" -o "$work/time" "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
  end=$(date +%s%N)
  echo "$(( (end - start) / 1000000 ))" "$(cat "$work/time")" | awk '{printf "%.3f %s\n", $1 / 1000, $2}'
}

header() {
  printf '%8s %11s %11s %11s %12s %9s %7s %7s %8s\n' \
    threads runner/s floor/s best/s runner/best speed-up base-s gain peak-MB
}

row() {  # threads loans runner_s floor_s best_s first_runner_s base_s peak_kb
  awk -v t="$1" -v n="$2" -v rs="$3" -v fs="$4" -v bs="$5" -v first="$6" -v b="$7" -v p="$8" 'BEGIN{
    base = b == "" ? "-" : sprintf("%.2f", b); gain = b == "" ? "-" : sprintf("%.2f", b / rs)
    printf "%8d %11.0f %11.0f %11.0f %12.2f %9.2f %7s %7s %8.1f\n",
      t, n/rs, n/fs, n/bs, rs/bs, first/rs, base, gain, p/1024 }'
}

floor_seconds() {  # floor options...: the whole process, timed as the runner is
  local seconds _
  read -r seconds _ < <(measure "$bench" floor "$@")
  echo "$seconds"
}

# The store for `loans` and whether it rewrites: made once; `reset` puts it
# back as made before each command.
make_store() {  # loans rewriting(0|1)
  local flag=""
  [ "$2" = 1 ] && flag=--rewriting
  if [ -n "$url" ]; then
    db=$url
    "$bench" store --db "$db" --loans "$1" --ledger-rows 5 $flag --replace
    [ "$2" = 1 ] && "$zarvo" export --db "$db" --table MSP --output "$work/msp.csv"
  else
    db="$work/bench-$1-$2.db"
    "$bench" store --db "$db" --loans "$1" --ledger-rows 5 $flag
    [ "$2" = 1 ] && cp "$db" "$work/template.db"
  fi
  rewriting=$2
}
reset() {
  [ "$rewriting" = 1 ] || return 0
  if [ -n "$url" ]; then
    "$zarvo" import --db "$db" --table MSP --replace "$work/msp.csv" >/dev/null
  else
    rm -f "$db-wal" "$db-shm"
    cp "$work/template.db" "$db"
    # On disk before the timing starts: the copy's writing back would
    # otherwise fall on the command's first sync.
    sync "$db"
  fi
}

run_args() { echo run --db "$db" --period BENCH --payroll-type MENS --threads "$1" --on-sql-error stop; }

for loans in $sizes; do
  for rewrites in 0 1; do
    make_store "$loans" "$rewrites"
    writes=""
    [ "$rewrites" = 1 ] && writes=--writes
    what="read-only"
    [ "$rewrites" = 1 ] && what="rewriting their installment"
    echo "== $loans loans, $what, $(( loans * 5 )) ledger rows, $cores cores"
    header
    first=""
    for t in $threads; do
      reset
      # shellcheck disable=SC2046
      read -r rs peak < <(measure "$zarvo" $(run_args "$t"))
      reset
      fs=$(floor_seconds --db "$db" --threads "$t" $writes)
      reset
      bs=$(floor_seconds --db "$db" --threads "$t" --snapshot $writes)
      b=""
      if [ -n "$base_zarvo" ]; then
        reset
        # shellcheck disable=SC2046
        read -r b _ < <(measure "$base_zarvo" $(run_args "$t"))
      fi
      [ -n "$first" ] || first=$rs
      row "$t" "$loans" "$rs" "$fs" "$bs" "$first" "$b" "$peak"
    done
  done
done
