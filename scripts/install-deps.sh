#!/usr/bin/env bash
# Installs the Debian packages that pgksi builds and tests with, when any is
# missing. Needs root (or sudo) only when something must be installed.
set -euo pipefail

packages=(g++ cmake make binutils sqlite3 libsqlite3-dev nlohmann-json3-dev libcli11-dev
          libgtest-dev libgmock-dev pkg-config)
# The chart tests: headless Chromium renders the pages, xmllint reads the SVG.
if [[ "${PGKSI_WITH_BROWSER:-0}" == 1 ]]; then
  packages+=(chromium libxml2-utils)
fi
if [[ "${PGKSI_WITH_BENCH:-0}" == 1 ]]; then
  packages+=(libbenchmark-dev)
fi
# The fuzz targets need clang with its libFuzzer and sanitizer runtimes; the
# sanitizer builds with g++ need nothing beyond g++ itself.
if [[ "${PGKSI_WITH_FUZZ:-0}" == 1 ]]; then
  packages+=(clang-14 libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}" >&2
sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
