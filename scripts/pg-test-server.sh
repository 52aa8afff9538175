#!/usr/bin/env bash
# A throw-away PostgreSQL server for the tests, from the Debian postgresql
# package's binaries.
#
#   scripts/pg-test-server.sh start DIR   # DIR: an empty folder of the caller's
#   scripts/pg-test-server.sh stop DIR
#   scripts/pg-test-server.sh restart DIR  # "immediate": as a crash ends it
#
# start makes a cluster in DIR/data that listens on 127.0.0.1 at a free port
# (and on a socket in DIR/socket), with one superuser "zarvo" whose random
# password is in DIR/pgpass, and a database "zarvo" (ICU en-US collation
# where the server has ICU). Over TCP the server asks
# for the password, so the tests also see a server that refuses a wrong one.
# It writes DIR/env, to be sourced: it exports ZARVO_TEST_PG_URL (no password
# in it) and PGPASSFILE. Run as root, the server runs as the "postgres" user
# (created when missing), since PostgreSQL refuses to run as root.
#
# PG_LISTEN (default 127.0.0.1) is the address it listens on instead, and
# PG_CLIENTS a network (10.1.2.0/24) whose hosts it also lets in with the
# password: a server in a network namespace of its own, for bench/net.sh.
#
# Exits with status 3, having done nothing, when no PostgreSQL server
# binaries are installed.
set -euo pipefail

usage() { echo "usage: $0 start|stop|restart DIR" >&2; exit 1; }
[ $# -eq 2 ] || usage
command=$1
dir=$(cd "$2" && pwd)
listen=${PG_LISTEN:-127.0.0.1}

bin=${PG_BIN:-}
if [ -z "$bin" ]; then
  for candidate in $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V -r); do
    if [ -x "$candidate/initdb" ] && [ -x "$candidate/pg_ctl" ]; then bin=$candidate; break; fi
  done
fi
if [ -z "$bin" ] || [ ! -x "$bin/initdb" ]; then
  echo "pg-test-server: no PostgreSQL server binaries (/usr/lib/postgresql/*/bin/initdb)" >&2
  exit 3
fi

# Runs a server binary as the user that owns the cluster.
as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

start() {
  if [ "$(id -u)" -eq 0 ]; then
    id postgres >/dev/null 2>&1 || useradd --system --home-dir /var/lib/postgresql --shell /bin/false postgres
    chmod 711 "$dir"  # the server's user passes through to its folders, reads nothing else
  fi
  mkdir -p "$dir/data" "$dir/socket"
  [ "$(id -u)" -ne 0 ] || chown postgres "$dir/data" "$dir/socket"

  local password
  password=$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')
  local pwfile="$dir/socket/initdb-password"
  (umask 077; printf '%s\n' "$password" >"$pwfile")
  [ "$(id -u)" -ne 0 ] || chown postgres "$pwfile"
  as_owner "$bin/initdb" -D "$dir/data" -U zarvo --pwfile="$pwfile" -E UTF8 --locale=C \
    --auth-local=trust --auth-host=scram-sha-256 >"$dir/initdb.log" 2>&1 ||
    { cat "$dir/initdb.log" >&2; exit 1; }
  rm -f "$pwfile"
  [ -z "${PG_CLIENTS:-}" ] || printf 'host all all %s scram-sha-256\n' "$PG_CLIENTS" >>"$dir/data/pg_hba.conf"

  # A port that nothing else holds: try random ones until the server binds.
  local port started=""
  for _ in $(seq 1 20); do
    port=$(( 20000 + RANDOM % 30000 ))
    if as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/data/server.log" -w -t 60 start \
         -o "-p $port -k $dir/socket -c listen_addresses=$listen -c fsync=off -c max_connections=300" >/dev/null 2>&1; then
      started=1
      break
    fi
  done
  if [ -z "$started" ]; then
    echo "pg-test-server: the server did not start; its log:" >&2
    cat "$dir/data/server.log" >&2 || true
    exit 1
  fi

  (umask 077; printf '%s:%s:*:zarvo:%s\n' "$listen" "$port" "$password" >"$dir/pgpass")
  # A linguistic collation by default, as production databases often have,
  # so that the tests see the store keep byte order of its own accord.
  local psql=("$bin/psql" -h "$dir/socket" -p "$port" -U zarvo -d postgres -q -v ON_ERROR_STOP=1)
  as_owner "${psql[@]}" -c "CREATE DATABASE zarvo TEMPLATE template0 LOCALE_PROVIDER icu ICU_LOCALE 'en-US' LOCALE 'C'" \
      >/dev/null 2>&1 ||
    as_owner "${psql[@]}" -c "CREATE DATABASE zarvo" >/dev/null
  cat >"$dir/env" <<EOF
export ZARVO_TEST_PG_URL=postgresql://zarvo@$listen:$port/zarvo
export PGPASSFILE=$dir/pgpass
EOF
  echo "pg-test-server: PostgreSQL $("$bin/pg_ctl" --version | awk '{print $3}') on $listen:$port ($dir)" >&2
}

stop() {
  [ -f "$dir/data/postmaster.pid" ] || return 0
  as_owner "$bin/pg_ctl" -D "$dir/data" -w -t 60 stop -m fast >/dev/null
}

# The server killed without a checkpoint, as a crash ends it, and started
# again with the same options; back once it accepts connections.
restart() {
  as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/data/server.log" -w -t 60 restart -m immediate >/dev/null
}

case $command in
  start) start ;;
  stop) stop ;;
  restart) restart ;;
  *) usage ;;
esac
