#!/usr/bin/env bash
# Installs the Debian packages that pgksi builds and tests with, when any is
# missing. Needs root (or sudo) only when something must be installed.
set -euo pipefail

packages=(g++ cmake make binutils sqlite3 libsqlite3-dev libpq-dev libssl-dev
          nlohmann-json3-dev libcli11-dev libgtest-dev libgmock-dev pkg-config help2man)
# The service: HTTP and TLS, and the openssl command with which its tests
# make a certificate.
packages+=(libcpp-httplib-dev openssl)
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

# The PostgreSQL server of the tests (scripts/with-postgres.sh starts a
# throwaway one). Wanted, not needed: where it cannot be installed, the
# tests that need it are skipped and say why.
wanted=()
if [[ "${PGKSI_WITH_POSTGRES:-0}" == 1 ]]; then
  wanted+=(postgresql)
fi

missing_of() {  # package... -> those not installed
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      echo "$p"
    fi
  done
}
mapfile -t missing < <(missing_of "${packages[@]}")
mapfile -t missing_wanted < <(missing_of "${wanted[@]}")
[[ ${#missing[@]} -eq 0 && ${#missing_wanted[@]} -eq 0 ]] && exit 0

sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq || echo "install-deps.sh: apt-get update failed" >&2
if [[ ${#missing[@]} -gt 0 ]]; then
  echo "Installing: ${missing[*]}" >&2
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if [[ ${#missing_wanted[@]} -gt 0 ]]; then
  echo "Installing: ${missing_wanted[*]}" >&2
  # The package would make and start a cluster of its own on port 5432 that
  # nothing here uses (the tests start their own server): this setting of
  # the package's, read when it installs, says not to.
  $sudo mkdir -p /etc/postgresql-common/createcluster.d
  echo "create_main_cluster = false" |
    $sudo tee /etc/postgresql-common/createcluster.d/pgksi.conf >/dev/null
  if ! $sudo apt-get install -y -qq --no-install-recommends "${missing_wanted[@]}"; then
    echo "install-deps.sh: could not install ${missing_wanted[*]}: the tests that need a" \
         "PostgreSQL server will be skipped" >&2
  fi
fi
