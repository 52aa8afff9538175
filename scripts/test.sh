#!/usr/bin/env bash
# Builds zarvo and runs every test with CTest.
#
# The PostgreSQL variants of the store and runner tests run on the server of
# ZARVO_TEST_PG_URL when it is set, or else on a throw-away server of their
# own (scripts/pg-test-server.sh) when the PostgreSQL server binaries are
# installed; with neither, they are skipped and say so.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
BUILD_DIR=${BUILD_DIR:-build} scripts/build.sh "$@"

if [ -z "${ZARVO_TEST_PG_URL:-}" ]; then
  pg_dir=$(mktemp -d)
  trap 'scripts/pg-test-server.sh stop "$pg_dir" || true; rm -rf "$pg_dir"' EXIT
  status=0
  scripts/pg-test-server.sh start "$pg_dir" || status=$?
  case $status in
    0) . "$pg_dir/env" ;;
    3) echo "test: no PostgreSQL server binaries: the PostgreSQL variants of the tests are skipped" >&2 ;;
    *) echo "test: the PostgreSQL test server did not start" >&2; exit 1 ;;
  esac
fi
ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure -j "$(nproc)"
