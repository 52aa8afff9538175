#!/usr/bin/env bash
# The merge's benchmark: a read-only store of 3 x N loans as bench/run.sh
# makes it (every loan posting installment, interest and percentage
# charge), run in three shards (`--shard K/3`, N loans each) to CSV and to
# JSON, then the three shard outputs merged. Each command is a whole
# process writing to a file on the same file system, best of --runs:
#   merge-s       `zarvo merge` of the three CSV outputs to standard output
#   sort-s        `sort -m` of the same files on the loan key (LC_ALL=C,
#                 -t, -k2,2, stable: each loan's rows keep their order)
#   merge/sort    merge-s over sort-s
#   output-s      `zarvo merge --output FILE` (written beside, synced, renamed)
#   json-s        `zarvo merge --format json` of the three JSON outputs
#   base-s        with --baseline REV: REV's merge-s, built in a worktree
#   merge-MB      the CSV merge's peak memory
# The merged CSV is checked to be the whole run's rows, the header once.
#
#   bench/merge.sh [--loans N] [--runs N] [--baseline REV]
# Defaults: 1,000,000 loans a shard, best of 3.
set -euo pipefail
. "$(dirname "$0")/bench_setup.sh"
loans=1000000 runs=3 baseline=""
while [ $# -gt 0 ]; do
  case $1 in
    --loans) loans=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --baseline) baseline=$2; shift 2 ;;
    *) echo "usage: bench/merge.sh [--loans N] [--runs N] [--baseline REV]" >&2; exit 1 ;;
  esac
done
trap remove_work EXIT
[ -z "$baseline" ] || build_baseline "$baseline"

db="$work/merge.db"
echo "making a store of $((3 * loans)) loans and its three shard outputs" >&2
"$bench" store --db "$db" --loans "$((3 * loans))" --ledger-rows 1 >/dev/null
shards=() json=()
for k in 1 2 3; do
  "$zarvo" run --db "$db" --period BENCH --payroll-type MENS --shard "$k/3" \
    --output "$work/shard-$k.csv" --on-sql-error stop 2>/dev/null
  "$zarvo" run --db "$db" --period BENCH --payroll-type MENS --shard "$k/3" --format json \
    --output "$work/shard-$k.json" --on-sql-error stop 2>/dev/null
  shards+=("$work/shard-$k.csv")
  json+=("$work/shard-$k.json")
done
rm -f "$db"

# Best of $runs: prints "seconds peak_kb" (seconds to the millisecond) of
# `sh -c SCRIPT`, whose output goes to $work/out.
best() {
  local script=$1 start end i ms kb best_ms="" best_kb=""
  for ((i = 0; i < runs; i++)); do
    start=$(date +%s%N)
    /usr/bin/time -f "%M" -o "$work/time" sh -c "$script" 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
    end=$(date +%s%N)
    ms=$(((end - start) / 1000000))
    kb=$(tail -n 1 "$work/time")
    if [ -z "$best_ms" ] || [ "$ms" -lt "$best_ms" ]; then best_ms=$ms best_kb=$kb; fi
  done
  awk -v ms="$best_ms" -v kb="$best_kb" 'BEGIN { printf "%.3f %s\n", ms / 1000, kb }'
}

out="$work/out"
read -r merge_s merge_kb < <(best "exec '$zarvo' merge ${shards[*]} >'$out'")
# The whole run's rows in loan order: a shard's rows are a stable merge.
{ head -n 1 "${shards[0]}"; LC_ALL=C sort -m -s -t, -k2,2 <(tail -n +2 "${shards[0]}") \
    <(tail -n +2 "${shards[1]}") <(tail -n +2 "${shards[2]}"); } | cmp -s - "$out" ||
  { echo "bench/merge.sh: the merged CSV is not the shards' rows in loan order" >&2; exit 1; }
read -r sort_s _ < <(best "LC_ALL=C exec sort -m -s -t, -k2,2 ${shards[*]} >'$out'")
read -r output_s _ < <(best "exec '$zarvo' merge ${shards[*]} --output '$work/merged.csv'")
read -r json_s _ < <(best "exec '$zarvo' merge --format json ${json[*]} >'$out'")
base_s="-"
[ -z "$base_zarvo" ] || read -r base_s _ < <(best "exec '$base_zarvo' merge ${shards[*]} >'$out'")

rows=$(($(wc -l <"${shards[0]}") + $(wc -l <"${shards[1]}") + $(wc -l <"${shards[2]}") - 3))
mb=$(du -cm "${shards[@]}" | tail -n 1 | cut -f1)
printf '%10s %9s %5s %8s %7s %10s %8s %7s %7s %8s\n' \
  loans rows MB merge-s sort-s merge/sort output-s json-s base-s merge-MB
awk -v n="$((3 * loans))" -v r="$rows" -v mb="$mb" -v m="$merge_s" -v s="$sort_s" -v o="$output_s" \
  -v j="$json_s" -v b="$base_s" -v k="$merge_kb" \
  'BEGIN { printf "%10d %9d %5d %8.2f %7.2f %10.2f %8.2f %7.2f %7s %8.1f\n", n, r, mb, m, s, m / s, o, j,
           (b == "-" ? b : sprintf("%.2f", b)), k / 1024 }'
