#!/usr/bin/env bash
# Makes the Debian packages of a built tree (cpack -G DEB: zarvo and
# zarvo-dev) and has lintian check each: an error fails the check;
# warnings and notes are shown.
#
#   scripts/lintian-check.sh BUILD_DIR
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 1; }
build_dir=$(cd "$1" && pwd)
command -v lintian >/dev/null || { echo "lintian-check: lintian is not installed (scripts/setup.sh installs it)" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "lintian-check: $*" >&2; exit 1; }

cpack --config "$build_dir/CPackConfig.cmake" -G DEB -B "$tmp/out" >"$tmp/cpack.log" 2>&1 ||
  { cat "$tmp/cpack.log" >&2; fail "cpack -G DEB failed"; }
debs=("$tmp"/out/*.deb)
[ ${#debs[@]} -eq 2 ] && [ -f "${debs[0]}" ] || fail "cpack did not make two packages: ${debs[*]}"
for deb in "${debs[@]}"; do
  status=0
  lintian --fail-on error --tag-display-limit 0 "$deb" >"$tmp/lintian.out" 2>&1 || status=$?
  cat "$tmp/lintian.out" >&2
  [ "$status" -eq 0 ] && ! grep -q '^E: ' "$tmp/lintian.out" || fail "lintian reports errors on $(basename "$deb")"
  echo "lintian-check: $(basename "$deb"): no error ($(grep -c '^[WIP]: ' "$tmp/lintian.out" || true) warnings and notes)" >&2
done
