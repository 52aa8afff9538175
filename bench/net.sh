#!/usr/bin/env bash
# The PostgreSQL runner across a network: the server in a network namespace
# of its own, each runner host in another, every runner's link delayed by
# a whole number of milliseconds one way (vde_switch and wirefilter; this
# kernel has no netem), with static ARP entries. For each thread count it
# times, whole processes, min of --runs:
#   1 host      `zarvo run` of the whole period on one host
#   N hosts     `zarvo run --shard K/N` on N hosts at once, until the last
#               ends (for each N of --hosts above 1), and checks that
#               `zarvo merge` of their outputs is the one host's output
# beside the round trip measured with ping while each run goes (the round
# trip grows when the processors are busy) and the megabytes each runner
# host received.
#
#   bench/net.sh [--rtt MS] [--hosts "1 3"] [--threads "8"] [--loans N] [--runs R] [--rewriting]
# Defaults: 1 ms, one host and three, 8 threads, 100,000 loans, 3 runs, the
# read-only store. Run as root (it makes namespaces and links); it removes
# all it made when it ends. Needs vde-switch and vde-wirefilter
# (scripts/setup.sh installs them) and the Debian PostgreSQL
# server.
set -euo pipefail
. "$(dirname "$0")/bench_setup.sh"

rtt=1 hosts="1 3" threads=8 loans=100000 runs=3 rewriting=0
usage() {
  echo "usage: bench/net.sh [--rtt MS] [--hosts \"N ...\"] [--threads \"N ...\"] [--loans N] [--runs R] [--rewriting]" >&2
  exit 1
}
while [ $# -gt 0 ]; do
  case $1 in
    --rtt) rtt=$2; shift 2 ;;
    --hosts) hosts=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    --loans) loans=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --rewriting) rewriting=1; shift ;;
    *) usage ;;
  esac
done
# wirefilter delays by whole milliseconds.
[[ $rtt =~ ^[0-9]+$ ]] || { echo "net.sh: --rtt takes whole milliseconds" >&2; exit 1; }
for n in $hosts $threads $loans $runs; do [[ $n =~ ^[1-9][0-9]*$ ]] || usage; done
[ "$(id -u)" -eq 0 ] || { echo "net.sh: run as root: it makes network namespaces" >&2; exit 1; }
for tool in vde_switch wirefilter ping ip; do
  command -v "$tool" >/dev/null || { echo "net.sh: no $tool (scripts/setup.sh installs it)" >&2; exit 1; }
done
most_hosts=$(printf '%s\n' $hosts | sort -n | tail -1)

# Names of this run's own, so that two runs side by side do not meet.
tag=zn$$
net=10.$(( 100 + $$ % 100 )).$(( $$ / 100 % 250 ))
chmod 755 "$work"
switch=$tag-sw
namespaces=()
cleanup() {
  for group in "$work"/*.pgid; do
    [ -e "$group" ] && kill -- "-$(cat "$group")" 2>/dev/null || true
  done
  for pid in "$work"/*.pid; do
    [ -e "$pid" ] && kill "$(cat "$pid")" 2>/dev/null || true
  done
  [ -f "$work/pg/env" ] && scripts/pg-test-server.sh stop "$work/pg" >/dev/null 2>&1 || true
  for ns in "${namespaces[@]}"; do ip netns del "$ns" 2>/dev/null || true; done
  remove_work
}
trap cleanup EXIT

in_ns() { local ns=$1; shift; ip netns exec "$ns" "$@"; }

# The network: one bridge in a namespace of its own; host i has the address
# $net.i on its link e0. A delayed host's link goes through a bridge of its
# own to tap A, vde_switch (a hub) on A, wirefilter between the hub and tap
# B, and B on the network's bridge.
ip netns add "$switch"
namespaces+=("$switch")
in_ns "$switch" ip link set lo up
in_ns "$switch" ip link add br0 type bridge
in_ns "$switch" ip link set br0 up

add_host() {  # name number delay_ms
  local name=$1 number=$2 delay=$3 ns=$tag-$1
  ip netns add "$ns"
  namespaces+=("$ns")
  ip link add e0 netns "$ns" type veth peer name "v$number" netns "$switch"
  in_ns "$ns" ip link set lo up
  in_ns "$ns" ip addr add "$net.$number/24" dev e0
  in_ns "$ns" ip link set e0 up
  if [ "$delay" -eq 0 ]; then
    in_ns "$switch" ip link set "v$number" master br0
  else
    in_ns "$switch" ip link add "h$number" type bridge
    in_ns "$switch" ip tuntap add mode tap name "a$number"
    in_ns "$switch" ip tuntap add mode tap name "b$number"
    in_ns "$switch" ip link set "v$number" master "h$number"
    in_ns "$switch" ip link set "a$number" master "h$number"
    in_ns "$switch" ip link set "b$number" master br0
    for link in "h$number" "a$number" "b$number"; do in_ns "$switch" ip link set "$link" up; done
    in_ns "$switch" vde_switch --daemon --hub --tap "a$number" --sock "$work/vde$number" \
      --pidfile "$work/vde$number.pid" </dev/null >"$work/vde$number.log" 2>&1
    # LR: from the host to the network, so the round trip grows by the
    # delay once.
    in_ns "$switch" setsid -f sh -c "echo \$\$ >'$work/wire$number.pgid'; sleep infinity |
      exec wirefilter -v '$work/vde$number:tap://b$number' -d LR$delay" </dev/null >"$work/wire$number.log" 2>&1
  fi
  in_ns "$switch" ip link set "v$number" up
}

add_host db 1 0
for k in $(seq 1 "$most_hosts"); do add_host "r$k" $(( k + 1 )) "$rtt"; done
sleep 1
# Static ARP: no host asks for another's address while it is measured.
all_hosts=(db $(seq -f 'r%g' 1 "$most_hosts"))
for i in "${!all_hosts[@]}"; do
  mac=$(in_ns "$tag-${all_hosts[$i]}" cat /sys/class/net/e0/address)
  for other in "${all_hosts[@]}"; do
    [ "$other" = "${all_hosts[$i]}" ] && continue
    in_ns "$tag-$other" ip neigh replace "$net.$(( i + 1 ))" lladdr "$mac" dev e0 nud permanent
  done
done
for k in $(seq 1 "$most_hosts"); do
  in_ns "$tag-r$k" ping -c 3 -W 5 -q "$net.1" >/dev/null ||
    { echo "net.sh: runner host $k cannot reach the server" >&2; exit 1; }
done

# The server, on the database host.
mkdir "$work/pg"
PG_LISTEN=$net.1 PG_CLIENTS=$net.0/24 in_ns "$tag-db" scripts/pg-test-server.sh start "$work/pg" 2>/dev/null
# shellcheck disable=SC1091
. "$work/pg/env"
db=$ZARVO_TEST_PG_URL
flag=""
[ "$rewriting" = 1 ] && flag=--rewriting
echo "making the store: $loans loans, 5 ledger rows each${flag:+, rewriting}" >&2
in_ns "$tag-db" "$bench" store --db "$db" --loans "$loans" --ledger-rows 5 $flag --replace >/dev/null
[ "$rewriting" = 0 ] || in_ns "$tag-db" "$zarvo" export --db "$db" --table MSP --output "$work/msp.csv" >/dev/null
reset() {
  [ "$rewriting" = 1 ] || return 0
  in_ns "$tag-db" "$zarvo" import --db "$db" --table MSP --replace "$work/msp.csv" >/dev/null
}

received() { in_ns "$tag-r$1" cat /sys/class/net/e0/statistics/rx_bytes; }

# The round trip from runner host 1, in ms: the median of pings while a
# command runs (started here, stopped by stop_ping).
start_ping() {
  in_ns "$tag-r1" ping -i 0.05 -n "$net.1" >"$work/ping.txt" 2>/dev/null &
  echo $! >"$work/ping.pid"
}
stop_ping() {
  kill "$(cat "$work/ping.pid")" 2>/dev/null || true
  wait "$(cat "$work/ping.pid")" 2>/dev/null || true
  rm -f "$work/ping.pid"
  sed -n 's/.*time=\([0-9.]*\) ms/\1/p' "$work/ping.txt" | sort -g |
    awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else printf "%.2f\n", v[int((NR + 1) / 2)] }'
}

run_args() { echo run --db "$db" --period BENCH --payroll-type MENS --threads "$1" --on-sql-error stop; }

# One host's or N hosts' run of the period: prints "seconds rtt_ms MB_per_host".
timed_run() {  # threads count (1: the whole period)
  local t=$1 n=$2 before=() start end k status=0
  for k in $(seq 1 "$n"); do before[$k]=$(received "$k"); done
  start_ping
  start=$(date +%s%N)
  if [ "$n" = 1 ]; then
    # shellcheck disable=SC2046
    in_ns "$tag-r1" "$zarvo" $(run_args "$t") --output "$work/whole.csv" 2>"$work/err1" || status=$?
  else
    local pids=()
    for k in $(seq 1 "$n"); do
      # shellcheck disable=SC2046
      in_ns "$tag-r$k" "$zarvo" $(run_args "$t") --shard "$k/$n" --output "$work/shard$k.csv" \
        2>"$work/err$k" &
      pids+=($!)
    done
    for pid in "${pids[@]}"; do wait "$pid" || status=$?; done
  fi
  end=$(date +%s%N)
  local ping
  ping=$(stop_ping)
  if [ "$status" != 0 ]; then
    cat "$work"/err* >&2
    echo "net.sh: a run failed (exit $status)" >&2
    exit 1
  fi
  local bytes=0
  for k in $(seq 1 "$n"); do bytes=$(( bytes + $(received "$k") - before[k] )); done
  awk -v ns="$(( end - start ))" -v p="$ping" -v b="$bytes" -v n="$n" \
    'BEGIN { printf "%.3f %s %.1f\n", ns / 1e9, p, b / n / 1048576 }'
}

idle_rtt=$(in_ns "$tag-r1" ping -c 20 -i 0.05 -n "$net.1" | sed -n 's/.*time=\([0-9.]*\) ms/\1/p' |
  sort -g | awk '{ v[NR] = $1 } END { printf "%.2f\n", v[int((NR + 1) / 2)] }')
echo "== $loans loans${flag:+, rewriting}, $(nproc) cores, link delay ${rtt} ms one way, idle round trip ${idle_rtt} ms"
printf '%8s %6s %9s %11s %8s %13s %8s\n' threads hosts seconds loans/s rtt-ms MB/host vs-1-host
for t in $threads; do
  one=""
  for n in $hosts; do
    best="" best_rtt="" best_mb=""
    for _ in $(seq 1 "$runs"); do
      reset
      read -r s p mb < <(timed_run "$t" "$n")
      if [ -z "$best" ] || awk -v a="$s" -v b="$best" 'BEGIN { exit !(a < b) }'; then
        best=$s best_rtt=$p best_mb=$mb
      fi
    done
    if [ "$n" = 1 ]; then
      one=$best
    else
      # The shards together are the whole run, byte for byte.
      if [ ! -f "$work/whole.csv" ]; then
        reset
        # shellcheck disable=SC2046
        in_ns "$tag-r1" "$zarvo" $(run_args "$t") --output "$work/whole.csv" 2>/dev/null
      fi
      files=()
      for k in $(seq 1 "$n"); do files+=("$work/shard$k.csv"); done
      "$zarvo" merge "${files[@]}" --output "$work/merged.csv" 2>/dev/null
      cmp -s "$work/merged.csv" "$work/whole.csv" ||
        { echo "net.sh: the merged shards differ from the whole run" >&2; exit 1; }
    fi
    awk -v t="$t" -v n="$n" -v s="$best" -v l="$loans" -v p="$best_rtt" -v mb="$best_mb" -v one="$one" \
      'BEGIN { printf "%8d %6d %9.3f %11.0f %8s %13.1f %8s\n", t, n, s, l / s, p, mb,
               one == "" ? "-" : sprintf("%.2f", one / s) }'
  done
done
