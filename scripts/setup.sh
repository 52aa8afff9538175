#!/usr/bin/env bash
# Installs the Debian packages zarvo needs to build, test and benchmark,
# when they are missing. Safe to run again.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  libsqlite3-dev sqlite3 libpq-dev postgresql libssl-dev
  libcli11-dev libfmt-dev nlohmann-json3-dev libcsv-dev libjemalloc-dev
  libgtest-dev libgmock-dev libbenchmark-dev time help2man clang-format
  libxml2-utils chromium libpng-dev lintian vde-switch vde-wirefilter iputils-ping iproute2
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
