#!/usr/bin/env bash
# Makes the Debian packages of a built tree (cpack -G DEB) and checks them:
#   zarvo      the runner, the engine library, zarvo's own libraries in
#              their folder, the man page (compressed); it depends on the
#              Debian package of every library its programs and libraries
#              link and declares its shared library (shlibs);
#   zarvo-dev  the engine's headers, the .so links, the pkg-config and
#              CMake files; it depends on zarvo of the same version.
# Each has its copyright and changelog, a maintainer with an address, its
# binaries stripped and nothing outside /usr; and the runner runs from the
# unpacked tree on the libraries it brings. lintian checks the same
# packages: scripts/lintian-check.sh.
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
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
arch=$(dpkg --print-architecture)
deb=$tmp/out/zarvo_${version}_$arch.deb
dev=$tmp/out/zarvo-dev_${version}_$arch.deb
made=$(cd "$tmp/out" && ls *.deb | sort | tr '\n' ' ')
[ "$made" = "zarvo-dev_${version}_$arch.deb zarvo_${version}_$arch.deb " ] ||
  fail "cpack made '$made', not zarvo and zarvo-dev $version"

field() { dpkg-deb -f "$1" "$2"; }
for package in "$deb" "$dev"; do
  name=$(basename "$package")
  [[ $(field "$package" Maintainer) =~ ^[^\<]+\ \<[^@\ ]+@[^@\ ]+\>$ ]] ||
    fail "$name: the maintainer '$(field "$package" Maintainer)' is not a name with an address"
  dpkg-deb -c "$package" | awk '{print $6}' | sed 's|^\./||' >"$tmp/$name.contents"
  doc=usr/share/doc/$(field "$package" Package)
  for path in "$doc/copyright" "$doc/changelog.gz"; do
    grep -qx "$path" "$tmp/$name.contents" || fail "$name lacks /$path"
  done
  outside=$(grep -v '^usr/' "$tmp/$name.contents" | grep -v '^$' || true)
  [ -z "$outside" ] || fail "$name installs outside /usr: $outside"
  dpkg-deb -x "$package" "$tmp/root"
done
grep -q '^License: Expat' "$tmp/root/usr/share/doc/zarvo/copyright" || fail "the copyright file names no licence"
gzip -dc "$tmp/root/usr/share/doc/zarvo/changelog.gz" | head -1 | grep -qF "zarvo ($version)" ||
  fail "the changelog's first entry is not of version $version"

# What the runtime holds and the -dev package holds, and nothing of each other's.
for path in usr/bin/zarvo usr/lib/libzarvo_engine.so.0 usr/lib/zarvo/libzarvo.so.0 usr/share/man/man1/zarvo.1.gz \
            usr/share/bash-completion/completions/zarvo; do
  grep -qx "$path" "$tmp/$(basename "$deb").contents" || fail "zarvo lacks /$path"
done
for path in usr/include/zarvo/zarvo.h usr/lib/libzarvo_engine.so usr/lib/pkgconfig/zarvo.pc \
            usr/lib/cmake/zarvo/zarvoConfig.cmake usr/lib/cmake/zarvo/zarvoConfigVersion.cmake; do
  grep -qx "$path" "$tmp/$(basename "$dev").contents" || fail "zarvo-dev lacks /$path"
done
development=$(grep -E '^usr/include/|\.so$|\.pc$|\.cmake$' "$tmp/$(basename "$deb").contents" || true)
[ -z "$development" ] || fail "zarvo holds what belongs to zarvo-dev: $development"
runtime=$(grep -E '^usr/bin/|\.so\.[0-9]|^usr/share/man/' "$tmp/$(basename "$dev").contents" || true)
[ -z "$runtime" ] || fail "zarvo-dev holds what belongs to zarvo: $runtime"
[[ ", $(field "$dev" Depends)," == *", zarvo (= $version),"* ]] ||
  fail "zarvo-dev does not depend on zarvo (= $version): Depends: $(field "$dev" Depends)"
[ -e "$tmp/root/usr/lib/libzarvo_engine.so" ] || fail "the -dev package's libzarvo_engine.so leads nowhere"
gzip -t "$tmp/root/usr/share/man/man1/zarvo.1.gz" || fail "the man page is not gzip-compressed"
dpkg-deb --ctrl-tarfile "$deb" | tar -xOf - ./shlibs >"$tmp/shlibs" 2>/dev/null || fail "zarvo has no shlibs file"
grep -qx "libzarvo_engine 0 zarvo (= $version)" "$tmp/shlibs" || { cat "$tmp/shlibs" >&2; fail "zarvo's shlibs does not declare libzarvo_engine 0"; }

# Every ELF file is stripped: no symbol table, no debugging sections.
while IFS= read -r file; do
  readelf -h "$file" >/dev/null 2>&1 || continue  # not an ELF file
  ! readelf -SW "$file" | grep -qE ' \.(symtab|debug_[a-z]+) ' || fail "${file#$tmp/root} is not stripped"
done < <(find "$tmp/root" -type f \( -name '*.so*' -o -path '*/bin/*' \))

depends=$(field "$deb" Depends)
[ -n "$depends" ] || fail "zarvo has no Depends"

# Every library the package's ELF files load that it does not bring comes
# from a Debian package it depends on.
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
echo "package-check: $(basename "$deb") ($said, $(wc -l <"$tmp/$(basename "$deb").contents") entries, Depends: $depends)" \
  "and $(basename "$dev") ($(wc -l <"$tmp/$(basename "$dev").contents") entries)" >&2
