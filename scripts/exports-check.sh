#!/usr/bin/env bash
# The shared libraries export what they are meant to and nothing else:
# libzarvo exports ZARVO only; libzarvo_engine the zarvo:: API only (its
# functions, and the type information and virtual tables of its classes),
# nothing of the engine's internals nor of the static libraries inside it.
#
#   scripts/exports-check.sh LIBZARVO LIBZARVO_ENGINE
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 LIBZARVO LIBZARVO_ENGINE" >&2; exit 1; }
fail() { echo "exports-check: $*" >&2; exit 1; }

# The defined dynamic symbols of a library, demangled, one a line.
exported() {
  nm -D --defined-only --format=posix "$1" >"$tmp" || fail "nm -D $1 failed"
  cut -d' ' -f1 "$tmp" | c++filt | sort -u
}
tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT

module=$(exported "$1")
[ "$module" = ZARVO ] || fail "$1 exports more than ZARVO: $(echo "$module" | tr '\n' ' ')"

engine=$(exported "$2")
outside=$(echo "$engine" | grep -Ev '^((typeinfo( name)? for |vtable for )?zarvo::)' || true)
[ -z "$outside" ] || fail "$2 exports what is not the zarvo:: API: $(echo "$outside" | head -20 | tr '\n' ' ')"
# Not empty by accident: the API's entry points are there.
for api in 'zarvo::Store::open(' 'zarvo::Store::run_period(' 'typeinfo for zarvo::Error' 'zarvo::payroll::run_entries('; do
  echo "$engine" | grep -qF "$api" || fail "$2 does not export $api"
done
