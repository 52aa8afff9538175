#!/usr/bin/env bash
# Installs a built tree into a temporary prefix, as a packager would, and
# checks the result: the runner runs from there on its own libraries, every
# shared library carries its version and exports only what it means to, the
# man page and the bash completion are in place, the engine's API headers
# and its CMake and pkg-config files are installed, and the README's
# embedding example builds against the prefix (through find_package(zarvo)
# and through pkg-config, also by the README's own commands) and writes what
# zarvo run writes; then the Debian packages (scripts/package-check.sh).
#
#   scripts/install-check.sh BUILD_DIR
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 1; }
build_dir=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
fail() { echo "install-check: $*" >&2; exit 1; }

cmake --install "$build_dir" --prefix "$prefix" >"$tmp/install.log" || { cat "$tmp/install.log" >&2; fail "cmake --install failed"; }
zarvo=$prefix/bin/zarvo
[ -x "$zarvo" ] || fail "no bin/zarvo"

# The runner finds its libraries in the prefix, never in the build tree.
ldd "$zarvo" >"$tmp/ldd" || fail "ldd bin/zarvo failed"
! grep -q 'not found' "$tmp/ldd" || { cat "$tmp/ldd" >&2; fail "bin/zarvo misses a library"; }
! grep -F "$build_dir" "$tmp/ldd" >&2 || fail "bin/zarvo loads libraries from the build tree"
grep 'libzarvo' "$tmp/ldd" | grep -vqF "$prefix/" && { cat "$tmp/ldd" >&2; fail "bin/zarvo loads a zarvo library from outside the prefix"; }

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
said=$("$zarvo" --version)
[ "$said" = "zarvo $version" ] || fail "zarvo --version says '$said', the project is $version"
"$zarvo" demo --db "$tmp/d.db" >"$tmp/demo.out" 2>"$tmp/demo.err" || { cat "$tmp/demo.err" >&2; fail "the installed zarvo demo failed"; }
[ -s "$tmp/d.db.normal.csv" ] && [ -s "$tmp/d.db.days.csv" ] || fail "the installed demo wrote no entries"

# Every shared library installed has a versioned soname and file.
libraries=$(find "$prefix" -name '*.so*' -type f)
[ -n "$libraries" ] || fail "no shared library installed"
for library in $libraries; do
  soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [[ $soname =~ \.so\.[0-9]+$ ]] || fail "$library: soname '$soname' carries no version"
  [[ $library == *"$soname".* ]] || fail "$library: the file does not carry the version of its soname $soname"
done

man=$prefix/share/man/man1/zarvo.1
if command -v help2man >/dev/null; then
  [ -s "$man" ] || fail "no share/man/man1/zarvo.1"
  command -v man >/dev/null && { man -l "$man" >/dev/null 2>"$tmp/man.err" && [ ! -s "$tmp/man.err" ] || { cat "$tmp/man.err" >&2; fail "zarvo.1 does not render cleanly"; }; }
else
  echo "install-check: help2man is not installed: no man page to check" >&2
fi
completion=$prefix/share/bash-completion/completions/zarvo
[ -s "$completion" ] || fail "no share/bash-completion/completions/zarvo"
offered=$(bash --norc --noprofile -c 'source "$1"; COMP_WORDS=("$2" im); COMP_CWORD=1; _zarvo; echo "${COMPREPLY[*]}"' bash "$completion" "$zarvo")
[ "$offered" = import ] || fail "the installed completion offers '$offered' for 'zarvo im'"

# The engine's API: its headers, exactly those of engine/include/zarvo/,
# under include/zarvo/ and nothing else under include/; the library in the
# library folder, exporting only the API, as libzarvo exports only ZARVO.
expected=$(cd "$source_dir/engine/include" && find zarvo -name '*.h' | sort)
installed=$(cd "$prefix/include" && find . -type f | sed 's|^\./||' | sort)
[ "$installed" = "$expected" ] || fail "the headers installed are not the API's: $(diff <(echo "$expected") <(echo "$installed") | tr '\n' ' ')"
libdir=$(dirname "$(find "$prefix" -name 'libzarvo_engine.so.*.*.*' -type f)")
[ -f "$libdir/libzarvo_engine.so" ] && [ -f "$libdir/zarvo/libzarvo.so" ] || fail "no libzarvo_engine.so beside lib.../zarvo/libzarvo.so"
"$source_dir/scripts/exports-check.sh" "$libdir/zarvo/libzarvo.so" "$libdir/libzarvo_engine.so"
[ -s "$libdir/pkgconfig/zarvo.pc" ] || fail "no zarvo.pc in $libdir/pkgconfig"
[ -s "$libdir/cmake/zarvo/zarvoConfig.cmake" ] && [ -s "$libdir/cmake/zarvo/zarvoConfigVersion.cmake" ] ||
  fail "no zarvoConfig.cmake and zarvoConfigVersion.cmake in $libdir/cmake/zarvo"

# An application embeds the engine: the README's example, exactly as the
# README shows it (and as tests/consumer/embed.cpp keeps it), built against
# the prefix by each consumer, runs the demo's period and writes what the
# installed zarvo run writes, with its exit status.
example=$tmp/embed.cpp
awk '/^## /{in_section = ($0 == "## Embedding zarvo")} in_section && /^```cpp$/{code=1; next} code && /^```$/{exit} code{print}' \
  "$source_dir/README.md" >"$example"
[ -s "$example" ] || fail "README.md has no C++ example in its \"Embedding zarvo\" section"
diff -u "$source_dir/tests/consumer/embed.cpp" "$example" >&2 || fail "the README's example is not tests/consumer/embed.cpp"
cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
run_status=0
"$zarvo" run --db "$tmp/d.db" --period 2021-02-2 --payroll-type QUIN --output "$tmp/run.csv" 2>"$tmp/run.err" || run_status=$?
[ -s "$tmp/run.csv" ] || { cat "$tmp/run.err" >&2; fail "the installed zarvo run wrote no entries"; }
{ cmake -S "$source_dir/tests/consumer/cmake" -B "$tmp/consumer-cmake" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_COMPILER="$cxx" -DEXAMPLE="$example" && cmake --build "$tmp/consumer-cmake"; } >"$tmp/consumer.log" 2>&1 ||
  { cat "$tmp/consumer.log" >&2; fail "the example does not build with find_package(zarvo)"; }
mkdir "$tmp/consumer-pkgconfig"
PKG_CONFIG_PATH="$libdir/pkgconfig" make -s -f "$source_dir/tests/consumer/pkgconfig/Makefile" \
  OUT="$tmp/consumer-pkgconfig" EXAMPLE="$example" CXX="$cxx" >"$tmp/consumer.log" 2>&1 ||
  { cat "$tmp/consumer.log" >&2; fail "the example does not build with pkg-config --cflags --libs zarvo"; }
for consumer in "$tmp/consumer-cmake/embed" "$tmp/consumer-pkgconfig/embed"; do
  ldd "$consumer" | grep 'libzarvo' | grep -vqF "$prefix/" && { ldd "$consumer" >&2; fail "$consumer loads a zarvo library from outside the prefix"; }
  status=0
  "$consumer" "$tmp/d.db" 2021-02-2 QUIN >"$tmp/embed.csv" 2>"$tmp/embed.err" || status=$?
  [ "$status" = "$run_status" ] || { cat "$tmp/embed.err" >&2; fail "$consumer ended with $status, zarvo run with $run_status"; }
  cmp -s "$tmp/embed.csv" "$tmp/run.csv" || { diff "$tmp/run.csv" "$tmp/embed.csv" | head >&2; fail "$consumer's entries are not zarvo run's"; }
done

# The README's build and run of the example through pkg-config, as it is
# written there (PREFIX being the prefix), in a shell of its own: the
# program it builds finds its library and writes what zarvo run writes.
commands=$(awk '/^## /{in_section = ($0 == "## Embedding zarvo")} in_section && /^```sh$/{code=1; next} code && /^```$/{exit} code{print}' \
  "$source_dir/README.md")
[[ $commands == *pkg-config* ]] || fail "README.md has no pkg-config commands in its \"Embedding zarvo\" section"
mkdir "$tmp/readme"
cp "$example" "$tmp/readme/embed.cpp"
cp "$tmp/d.db" "$tmp/readme/zarvo-demo.db"
status=0
(cd "$tmp/readme" && env -u LD_LIBRARY_PATH -u PKG_CONFIG_PATH bash --norc --noprofile -c "${commands//PREFIX/$prefix}") \
  >"$tmp/readme.log" 2>&1 || status=$?
[ "$status" = "$run_status" ] || { cat "$tmp/readme.log" >&2; fail "the README's pkg-config commands end with $status, zarvo run with $run_status"; }
cmp -s "$tmp/readme/entries.csv" "$tmp/run.csv" || fail "the README's pkg-config example does not write zarvo run's entries"

echo "install-check: $(find "$prefix" -type f -o -type l | wc -l) files installed and working ($prefix)" >&2
"$source_dir/scripts/package-check.sh" "$build_dir"
