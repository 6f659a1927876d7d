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
# The web page's walk in a browser: node and npm from Debian, and Chromium;
# puppeteer-core and axe-core from npm, below. A nodejs that brings its own
# npm (and conflicts with Debian's) is kept.
if [[ "${PGKSI_WITH_WEB_TESTS:-0}" == 1 ]]; then
  packages+=(chromium nodejs)
  command -v npm >/dev/null || packages+=(npm)
fi
# The OpenAPI document's tests: Node.js runs the linter and the validator,
# installed from npm into PGKSI_OPENAPI_TOOLS (default build/openapi-tools,
# where CMake looks for them).
# (Debian's; a Node.js that is there already, of whatever source, is used.)
if [[ "${PGKSI_WITH_OPENAPI:-0}" == 1 ]] && ! { command -v node && command -v npm; } >/dev/null; then
  packages+=(nodejs npm)
fi
install_openapi_tools() {
  [[ "${PGKSI_WITH_OPENAPI:-0}" == 1 ]] || return 0
  local tools=${PGKSI_OPENAPI_TOOLS:-build/openapi-tools}
  [[ -x "$tools/node_modules/.bin/redocly" && -d "$tools/node_modules/ajv" ]] && return 0
  echo "Installing into $tools from npm: @redocly/cli ajv" >&2
  mkdir -p "$tools"
  npm install --prefix "$tools" --no-audit --no-fund --loglevel=error \
    @redocly/cli@1 ajv@8
}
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
# npm_packages: with PGKSI_WITH_WEB_TESTS=1, puppeteer-core (driving the
# Chromium installed here: it downloads no browser) and axe-core, into
# BUILD_DIR/web-test-deps (default build/), where tests/web/web_test.sh
# looks for them. Wanted, not needed: without them the walk is skipped.
npm_packages() {
  [[ "${PGKSI_WITH_WEB_TESTS:-0}" == 1 ]] || return 0
  local deps
  deps="$(dirname "$0")/../${BUILD_DIR:-build}/web-test-deps"
  [[ "${BUILD_DIR:-build}" == /* ]] && deps="$BUILD_DIR/web-test-deps"
  [[ -d "$deps/node_modules/puppeteer-core" && -d "$deps/node_modules/axe-core" ]] && return 0
  mkdir -p "$deps"
  echo "Installing from npm into $deps: puppeteer-core axe-core" >&2
  (cd "$deps" && PUPPETEER_SKIP_DOWNLOAD=1 npm install --no-audit --no-fund --silent \
     puppeteer-core@24 axe-core@4) ||
    echo "install-deps.sh: npm could not install puppeteer-core and axe-core: the web" \
         "page's walk will be skipped" >&2
}

mapfile -t missing < <(missing_of "${packages[@]}")
mapfile -t missing_wanted < <(missing_of "${wanted[@]}")
if [[ ${#missing[@]} -eq 0 && ${#missing_wanted[@]} -eq 0 ]]; then
  npm_packages
  install_openapi_tools
  exit 0
fi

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
npm_packages
install_openapi_tools
