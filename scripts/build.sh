#!/usr/bin/env bash
# Configures and builds zarvo in BUILD_DIR (default: build), with any extra
# CMake arguments given, on JOBS parallel jobs (default: one per core).
# A developer build: warnings are errors (-DZARVO_WERROR=OFF to allow them).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DZARVO_WERROR=ON "$@" >/dev/null
cmake --build "$build_dir" -j "${JOBS:-$(nproc)}"
