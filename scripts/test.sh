#!/usr/bin/env bash
# Builds everything and runs every test: unit tests, golden cases of
# `pgksi eval`, and the end-to-end tests of the payroll engine, beside a
# throwaway PostgreSQL server (scripts/with-postgres.sh) for the tests on
# PostgreSQL.
#   bash scripts/test.sh            build in build/ and run the tests
# Environment: BUILD_DIR (default build), JOBS (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."

# The benchmarks are built (not run) so that they keep compiling; Chromium
# renders the pages of the chart tests and walks the web page (with npm's
# puppeteer-core and axe-core).
PGKSI_WITH_BENCH=1 PGKSI_WITH_BROWSER=1 PGKSI_WITH_POSTGRES=1 PGKSI_WITH_WEB_TESTS=1 PGKSI_WITH_OPENAPI=1 \
  bash scripts/install-deps.sh
build=${BUILD_DIR:-build}
jobs=${JOBS:-$(nproc)}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPGKSI_WERROR=ON -DPGKSI_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs"
bash scripts/with-postgres.sh ctest --test-dir "$build" --output-on-failure -j "$jobs"
