#!/usr/bin/env bash
# Makes the Debian package of a built tree (cpack -G DEB) and checks it: it
# depends on the Debian package of every library its programs and
# libraries link (zarvo's own are inside it), it holds the runner, the
# engine library with its headers and package files, zarvo's own libraries
# in their folder, and nothing outside /usr; and the runner runs from the
# unpacked tree on the libraries it brings.
#
#   scripts/package-check.sh BUILD_DIR
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 1; }
build_dir=$(cd "$1" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "package-check: $*" >&2; exit 1; }

cpack --config "$build_dir/CPackConfig.cmake" -G DEB -B "$tmp/out" >"$tmp/cpack.log" 2>&1 ||
  { cat "$tmp/cpack.log" >&2; fail "cpack -G DEB failed"; }
debs=("$tmp"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single .deb: ${debs[*]}"
deb=${debs[0]}

dpkg-deb -I "$deb" >"$tmp/info"
depends=$(sed -n 's/^ Depends: //p' "$tmp/info")
[ -n "$depends" ] || { cat "$tmp/info" >&2; fail "the package has no Depends"; }

dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./||' >"$tmp/contents"
for path in usr/bin/zarvo usr/lib/libzarvo_engine.so.0 usr/lib/zarvo/libzarvo.so.0 usr/include/zarvo/zarvo.h \
            usr/lib/pkgconfig/zarvo.pc usr/lib/cmake/zarvo/zarvoConfig.cmake usr/lib/cmake/zarvo/zarvoConfigVersion.cmake; do
  grep -qx "$path" "$tmp/contents" || fail "the package lacks /$path"
done
outside=$(grep -v '^usr/' "$tmp/contents" | grep -v '^$' || true)
[ -z "$outside" ] || fail "the package installs outside /usr: $outside"

# Every library the package's ELF files load that it does not bring comes
# from a Debian package it depends on.
dpkg-deb -x "$deb" "$tmp/root"
: >"$tmp/loaded"
while IFS= read -r file; do
  ldd "$file" >"$tmp/ldd" 2>/dev/null || continue  # not a dynamic ELF file
  ! grep -q 'not found' "$tmp/ldd" || { cat "$tmp/ldd" >&2; fail "${file#$tmp/root}: a library it needs is missing"; }
  # Only what the file names itself: the rest is its libraries' business.
  for soname in $(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    sed -n "s|^[[:space:]]*$soname => \\(/[^ ]*\\) (0x.*|\\1|p" "$tmp/ldd" >>"$tmp/loaded"
  done
done < <(find "$tmp/root" -type f \( -name '*.so*' -o -path '*/bin/*' \))
loaded=$(grep -vF "$tmp/root/" "$tmp/loaded" | sort -u)
[ -n "$loaded" ] || fail "no library outside the package found: the check found nothing to check"
for path in $loaded; do
  owner=""
  # With /usr merged, dpkg knows a library by one of its two paths.
  for known in "$path" "${path#/usr}" "/usr$path" "$(readlink -f "$path")"; do
    owner=$(dpkg -S "$known" 2>/dev/null | grep -v '^diversion' | head -1 | cut -d: -f1) && [ -n "$owner" ] && break
  done
  [ -n "$owner" ] || fail "no Debian package holds $path"
  [[ ", $depends," == *", $owner "* || ", $depends," == *", $owner,"* ]] ||
    fail "$path comes from $owner, which the package does not depend on (Depends: $depends)"
done

said=$("$tmp/root/usr/bin/zarvo" --version) || fail "the unpacked zarvo does not run"
ldd "$tmp/root/usr/bin/zarvo" | grep libzarvo | grep -vqF "$tmp/root/" &&
  fail "the unpacked zarvo loads a zarvo library from outside the package"
echo "package-check: $(basename "$deb") ($said): $(wc -l <"$tmp/contents") entries, Depends: $depends" >&2
