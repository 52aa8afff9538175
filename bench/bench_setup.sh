# What the bench scripts start with, sourced after `set -euo pipefail`:
# the tree's root as the working folder, the build (made when one of its
# programs is missing), and the paths of zarvo and zarvo_bench.
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD
build=${BUILD_DIR:-build}
[ -x "$build/bin/zarvo" ] && [ -x "$build/bin/zarvo_bench" ] || scripts/build.sh
zarvo="$root/$build/bin/zarvo"
bench="$root/$build/bin/zarvo_bench"

# A temporary folder, removed at the end with the baseline's worktree.
work=$(mktemp -d)
base_zarvo=""
remove_work() {
  [ -z "$base_zarvo" ] || git worktree remove --force "$work/baseline" 2>/dev/null || true
  rm -rf "$work"
}

# build_baseline REV: REV's zarvo built in a worktree of $work, as
# $base_zarvo (the tests and benchmarks left out).
build_baseline() {
  git worktree add --detach -q "$work/baseline" "$1"
  base_zarvo="$work/baseline/build/bin/zarvo"
  echo "building the baseline $(git -C "$work/baseline" log -1 --format='%h %s' | cut -c1-70)" >&2
  BUILD_DIR=build "$work/baseline/scripts/build.sh" -DZARVO_BUILD_TESTS=OFF -DZARVO_BUILD_BENCH=OFF >/dev/null
}
