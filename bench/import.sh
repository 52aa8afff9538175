#!/usr/bin/env bash
# The loader's benchmark: makes a LIB file of 1,000,000 rows (200,000
# loans, 5 ledger rows each; one row in three quoted, as a spreadsheet
# writes them) and reports the seconds and rows per second of
# `zarvo import` into an empty table, then of `zarvo export` back out.
#
#   bench/import.sh [--rows N] [--db-url postgresql://...]   (default: SQLite in a temporary folder)
# On PostgreSQL the zarvo tables there are made if missing and LIB is replaced.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
[ -x "$build/bin/zarvo" ] || scripts/build.sh
zarvo="$build/bin/zarvo"
rows=1000000
url=""
while [ $# -gt 0 ]; do
  case $1 in
    --rows) rows=$2; shift 2 ;;
    --db-url) url=$2; shift 2 ;;
    *) echo "usage: bench/import.sh [--rows N] [--db-url URL]" >&2; exit 1 ;;
  esac
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

awk -v rows="$rows" 'BEGIN {
  print "EMPLEADO,N_PRESTAMO,FECHA,REFERENCIA,VALOR,ABONADO"
  for (i = 0; i < rows; i++) {
    loan = int(i / 5); month = i % 5 + 1
    ref = (i % 3 == 0) ? sprintf("\"Cuota %d, mes %d\"", i % 5 + 1, month) : sprintf("CUOTA-%d", i % 5 + 1)
    printf "E%06d,L%07d,2021-%02d-15,%s,%.2f,%.2f\n", loan % 50000, loan, month, ref, 100 + i % 900, (i % 2) * 50
  }
}' > "$work/lib.csv"

db=${url:-$work/bench.db}
backend=SQLite; [ -n "$url" ] && backend=PostgreSQL
"$zarvo" init --db "$db" 2>/dev/null
measure() {  # prints the seconds a command took
  /usr/bin/time -f "%e" -o "$work/time" "$@" 2>"$work/err" >"$work/out" || { cat "$work/err" >&2; exit 1; }
  cat "$work/time"
}
size_mb=$(du -m "$work/lib.csv" | cut -f1)
echo "== $rows LIB rows, ${size_mb} MB of CSV, on $backend"
is=$(measure "$zarvo" import --db "$db" --table LIB --replace "$work/lib.csv")
es=$(measure "$zarvo" export --db "$db" --table LIB --output "$work/back.csv")
awk -v r="$rows" -v i="$is" -v e="$es" 'BEGIN {
  printf "%-8s %8.2f s %12.0f rows/s\n", "import", i, (i > 0 ? r / i : 0)
  printf "%-8s %8.2f s %12.0f rows/s\n", "export", e, (e > 0 ? r / e : 0)
}'
